#!/usr/bin/env python3
"""Ways of running the job side by side on the job bench's corpus, grouped by the source's length.

Each way is a program and the job method it is asked for (BREVONA_JOB_METHOD, or none for the
program's default); the first way is the base that the others' SSIM is compared with. For every
case: each way's job through the test mode (the others twice with --repeat, to see whether they
give the same sizes), and one plain whole encode with the plan's settings at the encoder's default parallelism
(the base's final command line without any `lp`), the unit of time. Per way: jobs over the target,
fill, whether repeated jobs gave the same sizes, encoded source seconds per source second, wall
time per plain encode, and SSIM against the base case by case. Prints the table, the summaries by
length and in all, and the bar the default job must meet. Standard library only; the corpus is
bench.py's.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import bench as B  # noqa: E402

# Source lengths the table is grouped by: (upper bound in seconds, name).
GROUPS = [(12, "up to 12 s"), (40, "20 s"), (120, "about 1 min"), (300, "about 3 min"),
          (900, "about 10 min"), (float("inf"), "30 min and more")]


def group(dur):
    return next(name for bound, name in GROUPS if dur <= bound)


def encoded_seconds(rep_text, dur, fps):
    """Seconds of source the job's video encodes covered: samples, whole attempts and segments."""
    total = 0.0
    per_frame = 1.0 / fps if fps > 0 else None
    m = re.search(r"^segments: \d+ of \d+ frames, (\d+) frames in all", rep_text, re.M)
    if m:
        per_frame = dur / int(m.group(1))
    for line in rep_text.splitlines():
        if not line.startswith("run: ffmpeg ") or "libsvtav1" not in line and "libx26" not in line:
            continue
        a = line.split(" ")
        head = a[:a.index("-i")] if "-i" in a else a
        if "-frames:v" in a and per_frame:
            total += int(a[a.index("-frames:v") + 1]) * per_frame
        elif "-t" in head:
            start = float(head[head.index("-ss") + 1]) if "-ss" in head else 0.0
            total += max(0.0, min(float(head[head.index("-t") + 1]), dur - start))
        else:
            total += dur
    return total


def run_job(way, src, mb, jobdir):
    env = dict(os.environ)
    env.pop("BREVONA_JOB_METHOD", None)
    if way["method"]:
        env["BREVONA_JOB_METHOD"] = way["method"]
    t0 = time.monotonic()
    B.sh([str(way["program"]), "--test", str(src), f"{mb:.6f}", str(jobdir), "bench"], env=env)
    wall = time.monotonic() - t0
    rep_path = jobdir / "Brevona_test_report.txt"
    if not rep_path.exists():
        raise B.CaseError(f"{way['name']}: the job wrote no report")
    return rep_path.read_text(encoding="utf-8-sig", errors="replace"), wall


def result_of(text):
    m = re.search(r"^RESULT: OK (.*?) size=(\d+) bytes(?:.* attempts=(\d+))?", text, re.M)
    if m:
        return Path(m.group(1)), int(m.group(2)), int(m.group(3) or 0), None
    res = re.search(r"^RESULT: (.*)$", text, re.M)
    return None, None, None, res.group(1) if res else "no result line"


def final_line(text):
    runs = [ln[len("run: ffmpeg "):].split(" ") for ln in text.splitlines()
            if ln.startswith("run: ffmpeg ")]
    full = [a for a in runs if "-ss" not in a and "-progress" in a and "-frames:v" not in a
            and ("libsvtav1" in a or "libx265" in a or "libx264" in a)]
    return full[-1] if full else None


def run_case(c, ways, cache, work, fontf, repeat, ffmpeg):
    src = B.prepare(cache, c, fontf)
    si = B.source_info(src)
    mb = B.target_mb(c, si)
    target = int(mb * B.MB + 0.5)
    cdir = work / c["name"]
    shutil.rmtree(cdir, ignore_errors=True)
    cdir.mkdir(parents=True)
    rows = []
    plain_line = None
    for w in ways:
        row = {"case": c["name"], "way": w["name"], "dur": si["dur"], "group": group(si["dur"])}
        sizes = []
        # The base runs once: it is what the others are compared with, not what is measured.
        runs = repeat if w is not ways[0] else 1
        for k in range(runs):
            jobdir = cdir / f"{w['name']}-{k}"
            text, wall = run_job(w, src, mb, jobdir)
            (work / f"{c['name']}.{w['name']}.{k}.report.txt").write_text(text)
            out, size, rounds, err = result_of(text)
            sizes.append(size)
            if k > 0:
                if out:
                    out.unlink(missing_ok=True)
                continue
            row["wall"] = wall
            row["enc_ratio"] = encoded_seconds(text, si["dur"], si["fps"]) / si["dur"]
            if plain_line is None:
                plain_line = final_line(text)
            if err:
                row["error"] = err
                continue
            row["fill"] = size / target
            row["over"] = size > target
            row["rounds"] = rounds
            try:
                row["ssim"], _ = B.quality(out, src, si)
            except B.CaseError as e:
                row["error"] = str(e)
        if runs > 1:
            row["sizes"] = sizes
            row["same"] = len(set(sizes)) == 1 and sizes[0] is not None
        rows.append(row)
    # The unit: one plain whole encode with the plan's settings at the default parallelism.
    if plain_line:
        line = B.with_source(B.without_lp(plain_line), src)
        p, t_plain = B.timed([ffmpeg] + line[:-1] + [str(cdir / "plain.mp4")])
        if p.returncode == 0:
            for row in rows:
                row["plain"] = t_plain
                if "wall" in row:
                    row["time_ratio"] = row["wall"] / t_plain
    base = rows[0].get("ssim")
    for row in rows:
        if base is not None and "ssim" in row:
            row["dssim"] = row["ssim"] - base
    shutil.rmtree(cdir, ignore_errors=True)
    return rows


def fmt(v, pattern):
    return "" if v is None else format(v, pattern)


def table(rows, repeat):
    heads = ["length", "case", "way", "fill", "over"] + (["same"] if repeat > 1 else []) + [
        "rounds", "enc s/src s", "wall s", "plain s", "wall/plain", "SSIM", "SSIM - base",
        "error"]
    cells = []
    for r in sorted(rows, key=lambda r: (r["dur"], r["case"])):
        same = [] if repeat <= 1 else [
            "" if "same" not in r else ("yes" if r["same"] else "NO " + "/".join(
                str(s) for s in r["sizes"]))]
        cells.append([r["group"], r["case"], r["way"], fmt(r.get("fill"), ".3f"),
                      "" if "over" not in r else ("OVER" if r["over"] else "no")] + same + [
            str(r.get("rounds", "")), fmt(r.get("enc_ratio"), ".2f"), fmt(r.get("wall"), ".1f"),
            fmt(r.get("plain"), ".1f"), fmt(r.get("time_ratio"), ".2f"), fmt(r.get("ssim"), ".4f"),
            fmt(r.get("dssim"), "+.4f"), B.short(r.get("error", ""), 70)])
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, h in enumerate(heads)]
    text = "  ".join(h.ljust(w) for h, w in zip(heads, widths)).rstrip() + "\n"
    for c in cells:
        text += "  ".join(v.ljust(w) for v, w in zip(c, widths)).rstrip() + "\n"
    return text


def markdown(rows, ways):
    """One line per case, the ways side by side, grouped by length: for the README."""
    names = [w["name"] for w in ways]
    heads = ["length", "case"]
    for n in names:
        heads += [f"{n}: fill", "enc s/src s", "wall/plain"] + (
            ["SSIM"] if n == names[0] else ["same sizes", "SSIM - " + names[0]])
    text = "| " + " | ".join(heads) + " |\n|" + "---|" * len(heads) + "\n"
    cases = sorted({(r["dur"], r["case"]) for r in rows})
    for dur, case in cases:
        by = {r["way"]: r for r in rows if r["case"] == case}
        cells = [group(dur), case]
        for n in names:
            r = by.get(n, {})
            fill = fmt(r.get("fill"), ".3f") + (" OVER" if r.get("over") else "") if "fill" in r \
                else "failed"
            cells += [fill, fmt(r.get("enc_ratio"), ".2f"), fmt(r.get("time_ratio"), ".2f")]
            if n == names[0]:
                cells.append(fmt(r.get("ssim"), ".4f"))
            else:
                cells += ["" if "same" not in r else ("yes" if r["same"] else "NO"),
                          fmt(r.get("dssim"), "+.4f")]
        text += "| " + " | ".join(cells) + " |\n"
    return text


def median(xs):
    return statistics.median(xs) if xs else None


def summary(rs):
    """Failed jobs count against the fill share; medians are over the jobs that saved a file."""
    saved = [r for r in rs if "fill" in r]
    enc = [r["enc_ratio"] for r in saved if "enc_ratio" in r]
    tr = [r["time_ratio"] for r in saved if "time_ratio" in r]
    ds = [r["dssim"] for r in rs if "dssim" in r]
    rep = [r for r in rs if "same" in r]
    return {"jobs": len(rs), "failed": len(rs) - len(saved),
            "over": sum(1 for r in rs if r.get("over")),
            "fill_ok": sum(1 for r in saved if r["fill"] >= 0.99 and not r["over"]),
            "same": sum(1 for r in rep if r["same"]), "repeated": len(rep),
            "enc": median(enc), "enc_max": max(enc) if enc else None, "time": median(tr),
            "ssim": median([r["ssim"] for r in saved if "ssim" in r]),
            "dssim_min": min(ds) if ds else None, "dssim_n": len(ds),
            "dssim_low": sum(1 for d in ds if d < -0.002)}


def summary_line(s, base=False):
    same = (f"; repeated jobs the same {s['same']}/{s['repeated']}" if s["repeated"] else "")
    vs = ("" if base or s["dssim_n"] == 0 else
          f"; SSIM - base lowest {s['dssim_min']:+.4f}, {s['dssim_low']} of {s['dssim_n']} "
          f"below -0.002")
    return (f"jobs {s['jobs']}, {s['failed']} failed; over {s['over']}; fill >= 0.99 "
            f"{s['fill_ok']}/{s['jobs']} ({100 * s['fill_ok'] / max(1, s['jobs']):.0f} %)" + same +
            f"; enc s/src s median {fmt(s['enc'], '.2f')}, max {fmt(s['enc_max'], '.2f')}; "
            f"wall/plain median {fmt(s['time'], '.2f')}; SSIM median {fmt(s['ssim'], '.4f')}" + vs)


def bar(s, cores):
    time_goal = 1.5 if cores <= 2 else 0.8
    checks = [
        ("0 jobs over the target", s["over"] == 0),
        ("fill >= 0.99 in >= 95 % of the cases", s["fill_ok"] >= 0.95 * s["jobs"]),
    ]
    if s["repeated"]:
        checks.append(("repeated jobs give the same sizes", s["same"] == s["repeated"]))
    checks += [
        ("encoded s / source s median <= 1.4, none above 3",
         s["enc"] is not None and s["enc"] <= 1.4 and s["enc_max"] <= 3),
        (f"wall / plain encode median <= {time_goal}", s["time"] is not None and
         s["time"] <= time_goal),
        ("SSIM >= base's - 0.002 case by case",
         s["dssim_n"] > 0 and s["dssim_low"] == 0 and s["dssim_n"] == s["jobs"] - s["failed"]),
    ]
    return checks


def report(rows, ways, cores, repeat, head):
    out = [head, "", table(rows, repeat)]
    for _, g in GROUPS:
        rg = [r for r in rows if r["group"] == g]
        if not rg:
            continue
        out.append(f"{g} ({len({r['case'] for r in rg})} cases):")
        for w in ways:
            out.append(f"  {w['name']:<10} " + summary_line(
                summary([r for r in rg if r["way"] == w["name"]]), w is ways[0]))
    out.append("all cases:")
    sums = {}
    for w in ways:
        sums[w["name"]] = summary([r for r in rows if r["way"] == w["name"]])
        out.append(f"  {w['name']:<10} " + summary_line(sums[w["name"]], w is ways[0]))
    for w in ways[1:]:
        out += ["", f"bar for {w['name']} ({cores} cores):"]
        out += [f"  [{'x' if ok else ' '}] {name}" for name, ok in bar(sums[w["name"]], cores)]
    return "\n".join(out)


def parse_way(text):
    """NAME=PROGRAM[:METHOD]; no METHOD leaves the choice to the program."""
    name, _, rest = text.partition("=")
    program, _, method = rest.partition(":")
    if not name or not program:
        raise argparse.ArgumentTypeError(f"a way is NAME=PROGRAM[:METHOD], not {text!r}")
    return {"name": name, "program": Path(program), "method": method}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="quick", choices=["quick", "default", "full"])
    ap.add_argument("--way", action="append", type=parse_way, required=True,
                    help="NAME=PROGRAM[:METHOD], the first is the base; repeat for each way")
    ap.add_argument("--ffmpeg", default="ffmpeg", help="the engine's ffmpeg, for the plain encode")
    ap.add_argument("--cache", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--only", default="", help="comma-separated parts of case names to run")
    ap.add_argument("--repeat", action="store_true", help="run each job but the base's twice and compare sizes")
    ap.add_argument("--note", default="", help="a line for the head (what was measured)")
    ap.add_argument("--tag", default="", help="a part of the result files' names")
    ap.add_argument("--summarize", help="print the report of this JSON result and stop")
    a = ap.parse_args()
    results = Path(a.results)
    results.mkdir(parents=True, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    repeat = 2 if a.repeat else 1
    if a.summarize:
        saved = json.loads(Path(a.summarize).read_text())
        print(report(saved["rows"], saved["ways"], saved["cores"], saved["repeat"], saved["head"]))
        print()
        print(markdown(saved["rows"], saved["ways"]))
        return
    fontf = B.font_file() if B.has_filter("drawtext") else ""
    work = Path(tempfile.mkdtemp(prefix="brevona-methods-", dir=results))
    stamp = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    head = (f"job ways, mode {a.mode}, {stamp}, {cores} cores"
            + (", each job but the base's twice" if a.repeat else "") + ": "
            + "; ".join(f"{w['name']} = {w['program']}"
                        f" {('BREVONA_JOB_METHOD=' + w['method']) if w['method'] else '(its default)'}"
                        for w in a.way) + (f"\n{a.note}" if a.note else ""))
    print(head, flush=True)
    t0 = time.monotonic()
    rows = []
    only = [x for x in a.only.split(",") if x]
    name = f"methods-{cores}cores" + (f"-{a.tag}" if a.tag else "")
    for c in B.cases(a.mode):
        if only and not any(x in c["name"] for x in only):
            continue
        try:
            got = run_case(c, a.way, Path(a.cache), work, fontf, repeat, a.ffmpeg)
        except Exception as e:  # a broken case is a row, never the end of the run
            got = [{"case": c["name"], "way": w["name"], "dur": 0, "group": group(0),
                    "error": f"{type(e).__name__}: {e}"} for w in a.way]
        rows += got
        print(f"[{time.monotonic() - t0:6.0f}s] {c['name']}: " + "; ".join(
            f"{r['way']} fill {fmt(r.get('fill'), '.3f')} wall/plain {fmt(r.get('time_ratio'), '.2f')}"
            + ("" if "same" not in r else f" same {'yes' if r['same'] else 'NO'}")
            + (f" ({B.short(r['error'], 60)})" if r.get("error") else "")
            for r in got), flush=True)
        ways = [{k: str(v) for k, v in w.items()} for w in a.way]
        (results / f"{name}.json").write_text(json.dumps(
            {"rows": rows, "ways": ways, "cores": cores, "repeat": repeat, "head": head}))
    text = report(rows, a.way, cores, repeat, head)
    text += f"\nrun length {(time.monotonic() - t0) / 60:.1f} min"
    print()
    print(text)
    (results / f"{name}.txt").write_text(text + "\n")
    (results / f"{name}.md").write_text(markdown(rows, a.way))


if __name__ == "__main__":
    main()
