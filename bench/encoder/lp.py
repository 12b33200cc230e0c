#!/usr/bin/env python3
"""Which levels of SVT-AV1's parallelism (`lp`) give the same bytes for the same command.

For every clip: the job's plan (read from a test-mode job stopped once it has planned), then its
first whole encode's command line cut to the clip's first seconds, video only, run a few times at
each level on each set of cores with the engine's ffmpeg directly. Prints one table: the bytes
of every run, whether they are the same, the time and the cores busy. Standard library only; the
clips are the job bench's corpus.
"""

import argparse
import os
import re
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "job"))
import bench as B  # noqa: E402


def plan_line(program, src, mb, work):
    """The first whole encode's arguments (after "ffmpeg") of a job stopped once it has planned."""
    jobdir = Path(tempfile.mkdtemp(prefix="plan-", dir=work))
    p = subprocess.Popen([str(program), "--test", str(src), f"{mb:.6f}", str(jobdir), "bench"],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    # The first progress line comes from the first encode: the plan and its command are known.
    for line in p.stdout:
        if line.startswith("progress"):
            break
    p.terminate()
    p.communicate()
    text = (jobdir / "Brevona_test_report.txt").read_text(encoding="utf-8-sig", errors="replace")
    runs = [ln[len("run: ffmpeg "):].split(" ") for ln in text.splitlines()
            if ln.startswith("run: ffmpeg ") and "libsvtav1" in ln]
    if not runs:
        raise B.CaseError("the job ran no SVT-AV1 encode")
    plan = re.search(r"^plan: \{(.*?)\}", text, re.M).group(1)
    return B.with_source(runs[0], src), plan


def with_level(args, level, seconds, out):
    """The encode of the first `seconds` at one level, video only, written to out."""
    a = list(args)
    for opt in ("-ss", "-t"):  # a calibration sample's stretch gives way to the first seconds
        if opt in a[:a.index("-i")]:
            del a[a.index(opt):a.index(opt) + 2]
    a = a[:a.index("-i")] + ["-t", str(seconds)] + a[a.index("-i"):]
    i = a.index("-svtav1-params") + 1
    params = [p for p in a[i].split(":") if not p.startswith("lp=")]
    if level != "default":
        params.append(f"lp={level}")
    a[i] = ":".join(params)
    # Video only: the sound is not the encoder's, and mapping it would only add its bytes.
    if "-map" in a[a.index("-b:v"):]:
        j = a.index("-map", a.index("-b:v"))
        a = a[:j] + ["-an"] + a[a.index("-ac", j) + 2:]
    a = [x for x in a if x not in ("-progress", "pipe:1")]
    return a[:-1] + [str(out)]


def run(ffmpeg, cores, args):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.monotonic()
    p = subprocess.run(["taskset", "-c", cores, ffmpeg] + args, capture_output=True, text=True)
    wall = time.monotonic() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if p.returncode != 0:
        raise B.CaseError("encode failed: " + B.tail(p.stderr))
    return wall, cpu


def count(cores):
    n = 0
    for part in cores.split(","):
        lo, _, hi = part.partition("-")
        n += int(hi or lo) - int(lo) + 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True, help="the program, for its plans")
    ap.add_argument("--ffmpeg", required=True, help="the engine's ffmpeg")
    ap.add_argument("--cache", required=True, help="the job bench's corpus folder")
    ap.add_argument("--cases", required=True, help="comma-separated job bench case names")
    ap.add_argument("--mode", default="full")
    ap.add_argument("--levels", default="1,2,3,4,default")
    ap.add_argument("--cores", default="0,1;0-7", help="core sets, separated by ';'")
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--seconds", type=float, default=5.0, help="the length of each encode")
    ap.add_argument("--out", default="", help="also write the table to this file")
    a = ap.parse_args()
    fontf = B.font_file() if B.has_filter("drawtext") else ""
    cache = Path(a.cache)
    work = Path(tempfile.mkdtemp(prefix="brevona-lp-"))
    wanted = a.cases.split(",")
    cases = [c for c in B.cases(a.mode) if c["name"] in wanted]
    levels = a.levels.split(",")
    heads = ["clip", "picture", "preset", "kbit/s", "cores", "lp", "bytes per run", "same",
             "spread %", "s", "cores busy"]
    rows = []
    print(f"SVT-AV1 lp levels, {a.runs} runs each, first {a.seconds:g} s of each clip", flush=True)
    t_start = time.monotonic()
    for c in cases:
        src = B.prepare(cache, c, fontf)
        si = B.source_info(src)
        args, plan = plan_line(a.program, src, B.target_mb(c, si), work)
        pic = re.search(r"OutW:(\d+) OutH:(\d+)", plan).groups()
        preset = args[args.index("-preset") + 1]
        kbps = int(args[args.index("-b:v") + 1]) // 1000
        for cores in a.cores.split(";"):
            for level in levels:
                sizes, walls, cpus = [], [], []
                for k in range(a.runs):
                    out = work / f"{c['clip']}-{level}-{k}.mp4"
                    wall, cpu = run(a.ffmpeg, cores, with_level(args, level, a.seconds, out))
                    sizes.append(out.stat().st_size)
                    walls.append(wall)
                    cpus.append(cpu)
                    out.unlink()
                spread = 100 * (max(sizes) - min(sizes)) / min(sizes)
                row = [c["clip"], "x".join(pic), preset, str(kbps), f"{count(cores)}", level,
                       " ".join(f"{s:,}" for s in sizes), "yes" if len(set(sizes)) == 1 else "NO",
                       f"{spread:.2f}", f"{statistics.median(walls):.1f}",
                       f"{sum(cpus) / sum(walls):.1f}"]
                rows.append(row)
                print("  ".join(row), flush=True)
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(heads)]
    text = "  ".join(h.ljust(w) for h, w in zip(heads, widths)) + "\n"
    text += "".join("  ".join(v.ljust(w) for v, w in zip(r, widths)) + "\n" for r in rows)
    md = "| " + " | ".join(heads) + " |\n|" + "---|" * len(heads) + "\n"
    md += "".join("| " + " | ".join(r) + " |\n" for r in rows)
    summ = []
    for level in levels:
        for n in sorted({r[4] for r in rows}, key=int):
            rs = [r for r in rows if r[5] == level and r[4] == n]
            if rs:
                summ.append(f"lp {level}, {n} cores: same bytes in {sum(r[7] == 'yes' for r in rs)}"
                            f" of {len(rs)} clips, widest spread "
                            f"{max(float(r[8]) for r in rs):.2f} %")
    tail = "\n".join(summ) + f"\nrun length {(time.monotonic() - t_start) / 60:.1f} min\n"
    print()
    print(text)
    print(tail)
    if a.out:
        Path(a.out).write_text(text + "\n" + md + "\n" + tail)


if __name__ == "__main__":
    main()
