#!/usr/bin/env python3
"""The whole-file job against the segmented job, side by side on the job bench's corpus.

For every case: both jobs through the test mode, one plain encode with the whole-file job's final
command line, and for each job its fill, the encoded video seconds per source second, the wall time
per plain encode and the luma SSIM at the source's resolution. Prints both summaries and the bar
for making the segmented job the default. Standard library only; the corpus is bench.py's.
"""

import argparse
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

METHODS = ("whole", "segmented")


def encoded_seconds(rep_text, dur):
    """Seconds of video the job encoded: samples, full attempts and segments."""
    total = 0.0
    per_frame = None
    m = re.search(r"^segments: \d+ of \d+ frames, (\d+) frames in all", rep_text, re.M)
    if m:
        per_frame = dur / int(m.group(1))
    for line in rep_text.splitlines():
        if not line.startswith("run: ffmpeg ") or "libsvtav1" not in line and "libx26" not in line:
            continue
        a = line.split(" ")
        if "-frames:v" in a and per_frame:
            total += int(a[a.index("-frames:v") + 1]) * per_frame
        elif "-ss" in a and "-t" in a:
            start, length = float(a[a.index("-ss") + 1]), float(a[a.index("-t") + 1])
            total += max(0.0, min(length, dur - start))
        else:
            total += dur
    return total


def run_job(program, src, mb, jobdir, method):
    env = dict(os.environ, BREVONA_JOB_METHOD=method)
    t0 = time.monotonic()
    B.sh([str(program), "--test", str(src), f"{mb:.6f}", str(jobdir), "bench"], env=env)
    wall = time.monotonic() - t0
    rep_path = jobdir / "Brevona_test_report.txt"
    if not rep_path.exists():
        raise B.CaseError(f"{method}: the job wrote no report")
    return rep_path.read_text(encoding="utf-8-sig", errors="replace"), wall


def run_case(c, program, cache, work, fontf):
    src = B.prepare(cache, c, fontf)
    si = B.source_info(src)
    mb = B.target_mb(c, si)
    target = int(mb * B.MB + 0.5)
    cdir = work / c["name"]
    shutil.rmtree(cdir, ignore_errors=True)
    cdir.mkdir(parents=True)
    rows = {}
    plain_line = None
    for method in METHODS:
        row = {"case": c["name"], "method": method}
        text, wall = run_job(program, src, mb, cdir / method, method)
        (work / f"{c['name']}.{method}.report.txt").write_text(text)
        row["wall"] = wall
        row["enc_ratio"] = encoded_seconds(text, si["dur"]) / si["dur"]
        m = re.search(r"^RESULT: OK (.*) size=(\d+) bytes .* attempts=(\d+)", text, re.M)
        if m:
            out, size = Path(m.group(1)), int(m.group(2))
            row["fill"] = size / target
            row["over"] = size > target
            row["rounds"] = int(m.group(3))
            try:
                row["ssim"], _ = B.quality(out, src, si)
            except B.CaseError as e:
                row["error"] = str(e)
        else:
            res = re.search(r"^RESULT: (.*)$", text, re.M)
            row["error"] = res.group(1) if res else "no result line"
        if method == "whole":
            runs = [ln[len("run: ffmpeg "):].split(" ") for ln in text.splitlines()
                    if ln.startswith("run: ffmpeg ")]
            full = [a for a in runs if "-ss" not in a and "-progress" in a]
            plain_line = full[-1] if full else None
        rows[method] = row
    # One plain whole encode with the whole-file job's final command line, on the same cores.
    if plain_line:
        p, t_plain = B.timed(["ffmpeg"] + plain_line[:-1] + [str(cdir / "plain.mp4")])
        if p.returncode == 0:
            for row in rows.values():
                row["plain"] = t_plain
                row["time_ratio"] = row["wall"] / t_plain
    return [rows[m] for m in METHODS], si


def fmt(v, pattern):
    return "" if v is None else format(v, pattern)


def table(rows):
    heads = ["case", "method", "fill", "over", "rounds", "enc s/src s", "wall s", "plain s",
             "time ratio", "SSIM", "error"]
    cells = [[r["case"], r["method"], fmt(r.get("fill"), ".3f"),
              "" if "over" not in r else ("OVER" if r["over"] else "no"), str(r.get("rounds", "")),
              fmt(r.get("enc_ratio"), ".2f"), fmt(r.get("wall"), ".1f"), fmt(r.get("plain"), ".1f"),
              fmt(r.get("time_ratio"), ".2f"), fmt(r.get("ssim"), ".4f"),
              B.short(r.get("error", ""))] for r in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) for i, h in enumerate(heads)]
    text = "  ".join(h.ljust(w) for h, w in zip(heads, widths)) + "\n"
    for c in cells:
        text += "  ".join(v.ljust(w) for v, w in zip(c, widths)) + "\n"
    return text


def median(xs):
    return statistics.median(xs) if xs else None


def summary(rows, method):
    rs = [r for r in rows if r["method"] == method]
    over = sum(1 for r in rs if r.get("over"))
    full = sum(1 for r in rs if (r.get("fill") or 0) >= 0.99 and not r.get("over"))
    # Medians over the jobs that saved a file; failed jobs count against the fill share.
    saved = [r for r in rs if "fill" in r]
    enc = median([r["enc_ratio"] for r in saved if "enc_ratio" in r])
    tr = median([r["time_ratio"] for r in saved if "time_ratio" in r])
    ss = median([r["ssim"] for r in saved if "ssim" in r])
    return {"jobs": len(rs), "failed": sum(1 for r in rs if "fill" not in r), "over": over,
            "fill_share": full / max(1, len(rs)), "enc": enc, "time": tr, "ssim": ss}


def summary_line(s):
    return (f"jobs {s['jobs']}, {s['failed']} failed; over the target {s['over']}; "
            f"fill >= 0.99 {100 * s['fill_share']:.0f} %; medians of saved jobs: encoded s / source s "
            f"{fmt(s['enc'], '.2f')}, wall / plain {fmt(s['time'], '.2f')}, SSIM "
            f"{fmt(s['ssim'], '.4f')}")


def ssim_deltas(rows):
    """Segmented minus whole-file SSIM, per case where both saved a file."""
    by = {}
    for r in rows:
        if "ssim" in r:
            by.setdefault(r["case"], {})[r["method"]] = r["ssim"]
    return [v["segmented"] - v["whole"] for v in by.values() if len(v) == 2]


def bar(rows, seg, cores):
    time_goal = 1.5 if cores <= 2 else 0.8
    deltas = ssim_deltas(rows)
    checks = [
        ("0 over the target", seg["over"] == 0),
        ("fill >= 0.99 in >= 95 %", seg["fill_share"] >= 0.95),
        ("encoded s / source s median <= 1.4", seg["enc"] is not None and seg["enc"] <= 1.4),
        (f"wall / plain median <= {time_goal}" + ("" if cores <= 2 else " (goal, not gating)"),
         seg["time"] is not None and seg["time"] <= time_goal),
        (f"SSIM minus whole-file's, median of {len(deltas)} cases both saved "
         f"({fmt(median(deltas), '+.4f')}) >= -0.002",
         bool(deltas) and median(deltas) >= -0.002),
    ]
    return checks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="quick", choices=["quick", "default", "full"])
    ap.add_argument("--program", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--only", default="", help="comma-separated parts of case names to run")
    a = ap.parse_args()
    cores = len(os.sched_getaffinity(0))
    fontf = B.font_file() if B.has_filter("drawtext") else ""
    results = Path(a.results)
    results.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="brevona-methods-", dir=results))
    print(f"whole-file and segmented job, mode {a.mode}, {cores} cores", flush=True)
    t0 = time.monotonic()
    rows = []
    only = [x for x in a.only.split(",") if x]
    for c in B.cases(a.mode):
        if only and not any(x in c["name"] for x in only):
            continue
        try:
            got, _ = run_case(c, Path(a.program), Path(a.cache), work, fontf)
        except Exception as e:  # a broken case is a row, never the end of the run
            got = [{"case": c["name"], "method": m, "error": f"{type(e).__name__}: {e}"}
                   for m in METHODS]
        rows += got
        print(f"[{time.monotonic() - t0:6.0f}s] " + "; ".join(
            f"{r['method']} fill {fmt(r.get('fill'), '.3f')} time {fmt(r.get('time_ratio'), '.2f')}"
            for r in got) + f"  {c['name']}", flush=True)
    text = table(rows)
    whole, seg = summary(rows, "whole"), summary(rows, "segmented")
    out = [text, "whole-file: " + summary_line(whole), "segmented:  " + summary_line(seg), "",
           f"bar for the segmented job ({cores} cores):"]
    out += [f"  [{'x' if ok else ' '}] {name}" for name, ok in bar(rows, seg, cores)]
    out.append(f"run length {(time.monotonic() - t0) / 60:.1f} min")
    report = "\n".join(out)
    print()
    print(report)
    (results / f"methods-{cores}cores.txt").write_text(report + "\n")


if __name__ == "__main__":
    main()
