#!/usr/bin/env python3
"""SVT-AV1's own two-pass VBR against one pass, at the job's plan.

For every clip: the job's plan and its whole encode's command line; one pass through the engine's
ffmpeg exactly as the job runs it (pinned lp); then SVT-AV1's own program fed with the plan's
filtered frames as y4m (the system's ffmpeg makes them; the engine has no y4m writer), in one pass
and in two passes (pass 1 and pass 2 sharing a stats file; overlays off, as multi-pass requires),
the two passes run twice to see whether they repeat. Prints how close each lands to the asked
rate (the video packets' bytes, without the container's), the time against the one pass, and the
SSIM of each. Standard library only.
"""

import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "job"))
import bench as B  # noqa: E402
import lp as L  # noqa: E402


def feed(src, args, seconds):
    """The system ffmpeg writing the plan's filtered frames to stdout as 10-bit y4m."""
    vf = args[args.index("-vf") + 1]
    return ["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-t", str(seconds), "-i",
            str(src), "-map", args[args.index("-map") + 1], "-vf", vf, "-pix_fmt", "yuv420p10le",
            "-strict", "-1", "-f", "yuv4mpegpipe", "-"]


def payload(path):
    """Bytes of the video stream's packets: the containers' own bytes (IVF's 12 per frame, MP4's
    tables) differ and are not the encoder's."""
    p = B.sh(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=size",
              "-of", "csv=p=0", str(path)])
    return sum(int(x) for x in p.stdout.split() if x.strip().isdigit())


def app_run(svt, cores, src, args, seconds, extra, out):
    preset = args[args.index("-preset") + 1]
    gop = args[args.index("-g") + 1]
    kbps = int(args[args.index("-b:v") + 1]) // 1000
    cmd = ["taskset", "-c", cores, str(svt), "-i", "stdin", "--preset", preset, "--keyint", gop,
           "--rc", "1", "--tbr", str(kbps), "--tune", "0", "--scd", "1", "--progress", "0",
           "-b", str(out)] + extra
    t0 = time.monotonic()
    f = subprocess.Popen(["taskset", "-c", cores] + feed(src, args, seconds),
                         stdout=subprocess.PIPE)
    e = subprocess.run(cmd, stdin=f.stdout, capture_output=True, text=True)
    f.stdout.close()
    f.wait()
    if e.returncode != 0 or f.returncode != 0:
        raise B.CaseError("SVT-AV1 app: " + B.tail(e.stderr))
    return time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True, help="the program, for its plans")
    ap.add_argument("--ffmpeg", required=True, help="the engine's ffmpeg")
    ap.add_argument("--svt", required=True, help="SvtAv1EncApp built from the engine's source")
    ap.add_argument("--cache", required=True, help="the job bench's corpus folder")
    ap.add_argument("--cases", required=True, help="comma-separated job bench case names")
    ap.add_argument("--mode", default="full")
    ap.add_argument("--lp", default="1")
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--seconds", type=float, default=60.0, help="at most this much of each clip")
    ap.add_argument("--out", default="")
    a = ap.parse_args()
    fontf = B.font_file() if B.has_filter("drawtext") else ""
    work = Path(tempfile.mkdtemp(prefix="brevona-2pass-"))
    wanted = a.cases.split(",")
    rows = []
    t_start = time.monotonic()
    print(f"SVT-AV1 two passes against one, lp={a.lp}, cores {a.cores}", flush=True)
    for c in [c for c in B.cases(a.mode) if c["name"] in wanted]:
        src = B.prepare(Path(a.cache), c, fontf)
        si = B.source_info(src)
        args, plan = L.plan_line(a.program, src, B.target_mb(c, si), work)
        dur = min(a.seconds, si["dur"])
        kbps = int(args[args.index("-b:v") + 1]) // 1000
        asked = kbps * 1000 * dur / 8  # bytes of video the rate asks for
        ref = work / "ref.mkv"
        B.sh(["ffmpeg", "-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-i", str(src),
              "-t", str(dur), "-map", "0:v:0", "-c:v", "ffv1", str(ref)])
        ri = B.source_info(ref) | {"interlaced": si["interlaced"]}
        lp = ["--lp", a.lp] if a.lp != "default" else []

        def measure(way, out, t, t1=None):
            size = payload(out)
            q, _ = B.quality(out, ref, ri)
            rows.append([c["clip"], f"{dur:g}", str(kbps), way, f"{size:,}", f"{size / asked:.3f}",
                         f"{t:.1f}", "" if t1 is None else f"{t / t1:.2f}", f"{q:.4f}"])
            print("  ".join(rows[-1]), flush=True)
            return size

        one = work / "one.mp4"
        a1 = L.with_level(args, a.lp, dur, one)
        a1[a1.index("-b:v") + 1] = str(kbps * 1000)
        t1, _ = L.run(a.ffmpeg, a.cores, a1)
        measure("ffmpeg, 1 pass (the job's)", one, t1, t1)
        app1 = work / "app1.ivf"
        t = app_run(a.svt, a.cores, src, args, dur, lp + ["--enable-overlays", "1"], app1)
        measure("app, 1 pass", app1, t, t1)
        sizes = []
        for k in range(2):
            stats = work / "stats.log"
            out = work / f"app2-{k}.ivf"
            t = app_run(a.svt, a.cores, src, args, dur,
                        lp + ["--pass", "1", "--stats", str(stats)], work / "pass1.ivf")
            t += app_run(a.svt, a.cores, src, args, dur,
                         lp + ["--pass", "2", "--stats", str(stats)], out)
            sizes.append(measure(f"app, 2 passes, run {k + 1}", out, t, t1))
        rows[-1][3] += " (same bytes)" if sizes[0] == sizes[1] else " (NOT the same)"
        ref.unlink()
    heads = ["clip", "s", "asked kbit/s", "way", "bytes", "size / asked", "s", "time / ffmpeg 1 pass",
             "SSIM"]
    widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(heads)]
    text = "  ".join(h.ljust(w) for h, w in zip(heads, widths)) + "\n"
    text += "".join("  ".join(v.ljust(w) for v, w in zip(r, widths)) + "\n" for r in rows)
    text += f"run length {(time.monotonic() - t_start) / 60:.1f} min\n"
    print()
    print(text)
    if a.out:
        Path(a.out).write_text(text)


if __name__ == "__main__":
    main()
