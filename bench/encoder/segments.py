#!/usr/bin/env python3
"""What shorter segments cost in SSIM at equal size.

For every clip: the job's plan and its whole encode's command line (video only); the clip encoded
whole at the plan's key-frame interval, and cut into segments of a few seconds (each its own
encode at the same rate, starting on a key frame, joined without re-encoding), each at three
rates around the plan's. The luma SSIM of every way is read at the whole encode's size, between
its measured points (linear in the logarithm of the size), so the ways compare at equal size.
Prints one table; the cost is the whole encode's SSIM minus the segments'. Standard library only;
the clips are the job bench's corpus.
"""

import argparse
import math
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "job"))
import bench as B  # noqa: E402
import lp as L  # noqa: E402


def encode_args(args, level, seconds, rate, out, trim=None, fps=""):
    a = L.with_level(args, level, seconds, out)
    a[a.index("-b:v") + 1] = str(rate)
    if trim:
        i = a.index("-vf") + 1
        # The frames renumbered from 0 at the encoder's frame rate, as a segment of the job starts.
        a[i] += (f",trim=start_frame={trim[0]}:end_frame={trim[1]},setpts=PTS-STARTPTS,"
                 f"fps={fps}")
    return a


def run(ffmpeg, cores, args):
    wall, _ = L.run(ffmpeg, cores, args)
    return wall


def at_size(points, size):
    """SSIM at `size` from (size, ssim) points, linear in log(size); extrapolated past the ends."""
    pts = sorted(points)
    for (s0, q0), (s1, q1) in zip(pts, pts[1:]):
        if s0 <= size <= s1 or (size < s0 and (s0, q0) == pts[0]) or (
                size > s1 and (s1, q1) == pts[-1]):
            if s1 == s0:
                return q0
            t = (math.log(size) - math.log(s0)) / (math.log(s1) - math.log(s0))
            return q0 + t * (q1 - q0)
    return pts[0][1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True, help="the program, for its plans")
    ap.add_argument("--ffmpeg", required=True, help="the engine's ffmpeg")
    ap.add_argument("--cache", required=True, help="the job bench's corpus folder")
    ap.add_argument("--cases", required=True, help="comma-separated job bench case names")
    ap.add_argument("--mode", default="full")
    ap.add_argument("--lengths", default="1,2,4,5", help="segment lengths in seconds")
    ap.add_argument("--lp", default="2", help="the encoder's parallelism for every encode")
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--seconds", type=float, default=10.0, help="at most this much of each clip")
    ap.add_argument("--out", default="")
    a = ap.parse_args()
    fontf = B.font_file() if B.has_filter("drawtext") else ""
    cache = Path(a.cache)
    work = Path(tempfile.mkdtemp(prefix="brevona-seg-"))
    wanted = a.cases.split(",")
    lengths = [float(x) for x in a.lengths.split(",")]
    t_start = time.monotonic()
    rows = []
    print(f"segment cost, lp={a.lp}, cores {a.cores}", flush=True)
    for c in [c for c in B.cases(a.mode) if c["name"] in wanted]:
        src = B.prepare(cache, c, fontf)
        si = B.source_info(src)
        args, plan = L.plan_line(a.program, src, B.target_mb(c, si), work)
        rate = int(args[args.index("-b:v") + 1])
        gop = int(args[args.index("-g") + 1])
        dur = min(a.seconds, si["dur"])
        # Compared with the same stretch of the source, kept losslessly.
        ref = work / "ref.mkv"
        B.sh(["ffmpeg", "-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-i", str(src),
              "-t", str(dur), "-map", "0:v:0", "-c:v", "ffv1", str(ref)])
        ri = B.source_info(ref) | {"interlaced": si["interlaced"]}
        res = {}
        ways = {"whole": None}
        frames = None
        for way in ["whole"] + [f"{s:g} s" for s in lengths]:
            if way != "whole":
                n = max(1, round(frames / round(float(way[:-2]) * frames / dur)))
                if n <= 1 or n in ways.values():  # one piece, or the same cut as a shorter length
                    continue
                ways[way] = n
            n = ways[way]
            pts = []
            # The whole encode at the plan's rate sets the size; each way of segments is measured
            # at that rate, then at rates aimed at that size (a secant on the logarithms of rate
            # and size), the third on the side that the first two leave open.
            tried = []
            for i in range(1 if n is None else 3):
                if i == 0:
                    r = rate
                else:
                    goal = res["whole"][0][0]
                    sizes = [p[0] for p in pts]
                    if i == 2 and max(sizes) < goal:
                        goal *= 1.03
                    elif i == 2 and min(sizes) > goal:
                        goal *= 0.97
                    if i == 1:
                        r = int(tried[0] * goal / sizes[0])
                    else:
                        (r0, s0), (r1, s1) = zip(tried, sizes)
                        slope = (math.log(s1) - math.log(s0)) / (math.log(r1) - math.log(r0)) \
                            if r1 != r0 and s1 != s0 else 1.0
                        r = int(math.exp(math.log(r1) + (math.log(goal) - math.log(s1)) /
                                         max(0.2, slope)))
                tried.append(r)
                f = r / rate
                out = work / f"{c['clip']}-{way.replace(' ', '')}-{f}.mp4"
                if n is None:
                    run(a.ffmpeg, a.cores, encode_args(args, a.lp, dur, r, out))
                else:
                    bounds = [round(k * frames / n) for k in range(n + 1)]
                    parts = []
                    for k in range(n):
                        part = work / f"part{k}.mp4"
                        run(a.ffmpeg, a.cores, encode_args(args, a.lp, dur, r, part,
                                                           (bounds[k], bounds[k + 1]), fps))
                        parts.append(part)
                    lst = work / "list.txt"
                    lst.write_text("".join(f"file '{p}'\n" for p in parts))
                    p = B.sh([a.ffmpeg, "-hide_banner", "-nostdin", "-y", "-loglevel", "error",
                              "-f", "concat", "-safe", "0", "-i", str(lst), "-c", "copy", str(out)])
                    if p.returncode != 0:
                        raise B.CaseError("joining failed: " + B.tail(p.stderr))
                if frames is None:  # the frames the encoder got, after the plan's filters
                    p = B.sh(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                              "-show_entries", "stream=r_frame_rate,nb_read_packets", "-of",
                              "csv=p=0", str(out)])
                    fps, frames = p.stdout.strip().split(",")
                    frames = int(frames)
                s, _ = B.quality(out, ref, ri)
                pts.append((out.stat().st_size, s))
            res[way] = pts
        size = res["whole"][0][0]
        base = res["whole"][0][1]
        for way, pts in res.items():
            # Read between the nearest points on either side of the size where there are such.
            below = [p for p in pts if p[0] <= size]
            above = [p for p in pts if p[0] >= size]
            if below and above:
                pts_used = [max(below), min(above)]
            else:
                pts_used = pts
            q = at_size(pts_used, size)
            inside = min(p[0] for p in pts) <= size <= max(p[0] for p in pts)
            rows.append([c["clip"], f"{dur:g}", str(gop), way, str(ways[way] or 1),
                         " ".join(f"{p[0]:,}" for p in pts), " ".join(f"{p[1]:.4f}" for p in pts),
                         f"{q:.4f}" + ("" if inside else " (outside)"),
                         f"{base - q:+.4f}"])
            print("  ".join(rows[-1]), flush=True)
        ref.unlink(missing_ok=True)
    heads = ["clip", "s", "GOP frames", "way", "segments", "bytes per encode",
             "SSIM at each", "SSIM at whole's size", "cost"]
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(heads)]
    text = "  ".join(h.ljust(w) for h, w in zip(heads, widths)) + "\n"
    text += "".join("  ".join(v.ljust(w) for v, w in zip(r, widths)) + "\n" for r in rows)
    summ = []
    for s in lengths:
        cs = [float(r[8]) for r in rows if r[3] == f"{s:g} s"]
        if cs:
            summ.append(f"segments of {s:g} s: cost median {sorted(cs)[len(cs) // 2]:+.4f}, "
                        f"largest {max(cs):+.4f} (of {len(cs)} clips)")
    tail = "\n".join(summ) + f"\nrun length {(time.monotonic() - t_start) / 60:.1f} min\n"
    print()
    print(text)
    print(tail)
    if a.out:
        Path(a.out).write_text(text + "\n" + tail)


if __name__ == "__main__":
    main()
