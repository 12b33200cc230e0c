#!/usr/bin/env python3
"""Size-targeting job against two peers on a clip corpus.

For every case: run the program's test mode, then one plain ffmpeg encode with the job's final
command line, an x264 two-pass encode and a single uncorrected SVT-AV1 pass, and measure fill,
encodes, time and luma SSIM/PSNR at the source's resolution. Prints one table and writes it as CSV
and Markdown. Standard library only.
"""

import argparse
import csv
import datetime
import json
import math
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

MB = 1048576


# ---------------------------------------------------------------- helpers

def sh(args, timeout=None, **kw):
    return subprocess.run(args, capture_output=True, text=True, errors="replace",
                          timeout=timeout, **kw)


def timed(args, timeout=None):
    t0 = time.monotonic()
    p = sh(args, timeout=timeout)
    return p, time.monotonic() - t0


def tail(text, n=300):
    lines = [x for x in (text or "").strip().splitlines() if x.strip()]
    return (lines[-1] if lines else "no output")[-n:]


def ffprobe(path):
    p = sh(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", str(path)])
    if p.returncode != 0:
        raise RuntimeError("ffprobe: " + tail(p.stderr))
    return json.loads(p.stdout)


def encoders():
    p = sh(["ffmpeg", "-hide_banner", "-encoders"])
    names = set()
    for line in p.stdout.splitlines():
        parts = line.split()
        if len(parts) >= 2 and len(parts[0]) == 6:
            names.add(parts[1])
    return names


class CaseError(Exception):
    pass


# ---------------------------------------------------------------- corpus

def font_file():
    p = sh(["fc-match", "-f", "%{file}", "monospace"]) if shutil.which("fc-match") else None
    f = p.stdout.strip() if p and p.returncode == 0 else ""
    return f if f and " " not in f and os.path.exists(f) else ""


def has_filter(name):
    p = sh(["ffmpeg", "-hide_banner", "-filters"])
    return any(line.split()[1:2] == [name] for line in p.stdout.splitlines() if line.strip())


def audio_src(kind, dur):
    """A speech-like tone with pink noise; stereo channels differ so a mono mix loses something."""
    if kind == "none":
        return None
    tone = ("0.25*sin(2*PI*180*t)*(0.6+0.4*sin(2*PI*3*t))+0.1*sin(2*PI*900*t)*gt(sin(2*PI*0.7*t),0)")
    expr = tone if kind == "mono" else tone + "|" + tone.replace("180", "240").replace("900", "1300")
    return f"aevalsrc='{expr}':s=48000:d={dur}"


def gen_video(kind, w, h, fps, dur, fontf, textfile=""):
    """lavfi graph (a -filter_complex text with output [v]) for one kind of synthetic content."""
    if kind == "cam":  # panning camera over a detailed scene, with sensor noise and slight blur
        return (f"testsrc2=s={w * 5 // 4}x{h * 5 // 4}:r={fps}:d={dur},"
                f"crop={w}:{h}:x='{w // 8}+{w // 9}*sin(t*0.8)':y='{h // 8}+{h // 10}*cos(t*0.6)',"
                f"gblur=sigma=0.7,noise=alls=9:allf=t,format=yuv420p[v]")
    if kind == "dark":  # night scene: slow zoom, crushed blacks, grain
        return (f"mandelbrot=s={w}x{h}:r={fps}:maxiter=256:end_scale=0.3,"
                f"trim=duration={dur},eq=contrast=0.45:brightness=-0.3:saturation=0.5:gamma=0.7,"
                f"noise=alls=7:allf=t,format=yuv420p[v]")
    if kind == "talk":  # still background, a small figure that moves a little, light noise
        return (f"color=c=0x46505a:s={w}x{h}:r={fps}:d={dur},drawbox=x={w // 10}:y={h // 8}:"
                f"w={w // 3}:h={h // 2}:color=0x8a7f6a:t=fill[bg];"
                f"testsrc2=s={w // 4}x{h * 2 // 5}:r={fps}:d={dur},hue=s=0.3[fg];"
                f"[bg][fg]overlay=x='{w * 3 // 8}+{w // 80}*sin(2*t)':y='{h // 3}+{h // 90}*sin(3.1*t)',"
                f"noise=alls=3:allf=t,format=yuv420p[v]")
    if kind == "screen":  # sharp text that scrolls, a cursor box, flat background
        if fontf:
            text = (f"drawtext=fontfile={fontf}:fontsize={h // 36}:fontcolor=0x202020:"
                    f"x=40:y='h-mod(t*{h // 6}\\,h+text_h)':textfile={textfile},")
        else:
            text = ""
        return (f"color=c=0xf4f4f4:s={w}x{h}:r={fps}:d={dur},{text}"
                f"drawbox=x='mod(t*300\\,{w})':y={h // 2}:w=24:h=36:color=black:t=fill,"
                f"format=yuv420p[v]")
    if kind == "cuts":  # four scenes with hard cuts
        seg = dur / 4
        scenes = [
            f"testsrc2=s={w}x{h}:r={fps}:d={seg},noise=alls=8:allf=t",
            f"life=s={w}x{h}:r={fps}:mold=10:ratio=0.2:life_color=#c8d0a0:death_color=#203040,"
            f"trim=duration={seg}",
            f"mandelbrot=s={w}x{h}:r={fps}:maxiter=128,trim=duration={seg}",
            f"testsrc2=s={w}x{h}:r={fps}:d={seg},eq=brightness=-0.25:gamma=0.6,noise=alls=10:allf=t",
        ]
        parts = ";".join(f"{s},format=yuv420p,setsar=1[s{i}]" for i, s in enumerate(scenes))
        return parts + ";" + "".join(f"[s{i}]" for i in range(4)) + "concat=n=4:v=1:a=0[v]"
    if kind == "phone":  # hand-held phone: a slow pan with shake, light that drifts, sensor noise
        return (f"testsrc2=s={w * 5 // 4}x{h * 5 // 4}:r={fps}:d={dur},"
                f"crop={w}:{h}:x='{w // 8}+{w // 9}*sin(t*0.31)+{w // 160}*sin(t*7.3)':"
                f"y='{h // 8}+{h // 10}*cos(t*0.23)+{h // 120}*sin(t*5.9)',"
                f"eq=brightness='0.06*sin(t*0.17)':saturation='1+0.2*sin(t*0.11)':eval=frame,"
                f"gblur=sigma=0.6,noise=alls=10:allf=t,format=yuv420p[v]")
    if kind == "pattern":  # plain test pattern with noise and motion
        return f"testsrc2=s={w}x{h}:r={fps}:d={dur},noise=alls=6:allf=t,format=yuv420p[v]"
    raise ValueError(kind)


def make_synth(out, c, fontf):
    w, h = c["size"]
    textfile = out.parent / "screen-text.txt"
    if not textfile.exists():  # lines of code, as an editor shows them
        textfile.write_text("".join(
            f"{i:3d}  for (int y = 0; y < h; ++y) row[y] = scale(src[y], w * ratio / {i + 2});\n"
            for i in range(90)))
    graph = gen_video(c["content"], w, h, c["fps"], c["dur"], fontf, textfile)
    args = ["ffmpeg", "-hide_banner", "-nostdin", "-y", "-loglevel", "error",
            "-filter_complex", graph]
    a = audio_src(c["audio"], c["dur"])
    if a:
        args += ["-f", "lavfi", "-i", a]
    args += ["-map", "[v]"]
    if a:  # the audio source is the only -i, so it is input 0
        args += ["-map", "0:a", "-c:a", "aac", "-b:a", "64k" if c["audio"] == "mono" else "128k"]
    # A phone's recording runs at a capped rate (about 16 Mbit/s at 1080p), not at a quality.
    cap = ([] if c["content"] != "phone" else
           ["-maxrate", f"{max(4, 16 * w * h // (1920 * 1080))}M",
            "-bufsize", f"{max(8, 32 * w * h // (1920 * 1080))}M"])
    args += ["-c:v", "libx264", "-preset", "veryfast", "-crf", "20", *cap, "-pix_fmt", "yuv420p",
             "-t", str(c["dur"]), "-movflags", "+faststart", str(out) + ".tmp.mp4"]
    p = sh(args)
    if p.returncode != 0:
        raise CaseError("making the clip failed: " + tail(p.stderr))
    os.replace(str(out) + ".tmp.mp4", out)


def fetch_deb(cache, pkg, member, out):
    debs = cache / "debs"
    debs.mkdir(parents=True, exist_ok=True)
    found = sorted(debs.glob(f"{pkg}_*.deb"))
    if not found:
        p = sh(["apt-get", "download", pkg], cwd=debs, timeout=600)
        found = sorted(debs.glob(f"{pkg}_*.deb"))
        if p.returncode != 0 or not found:
            raise CaseError(f"apt-get download {pkg} failed: " + tail(p.stderr))
    deb = found[-1]
    listing = sh(["dpkg-deb", "-c", str(deb)]).stdout
    if not any(line.endswith(" " + member) for line in listing.splitlines()):
        raise CaseError(f"{pkg} holds no {member}")
    with open(str(out) + ".tmp", "wb") as f:
        tar = subprocess.Popen(["tar", "-xO", member], stdin=subprocess.PIPE, stdout=f)
        dpkg = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=tar.stdin)
        tar.stdin.close()
        dpkg.wait()
        tar.wait()
    if dpkg.returncode != 0 or tar.returncode != 0 or os.path.getsize(str(out) + ".tmp") == 0:
        raise CaseError(f"extracting {member} from {deb.name} failed")
    os.replace(str(out) + ".tmp", out)


def prepare(cache, c, fontf):
    """Returns the blank-free path of the case's source, making or fetching it once."""
    out = cache / (c["clip"] + (".mpg" if c.get("member", "").endswith(".mpg") else ".mp4"))
    if out.exists():
        return out
    cache.mkdir(parents=True, exist_ok=True)
    if "pkg" in c:
        raw = cache / ("raw-" + c["pkg"] + Path(c["member"]).suffix)
        if not raw.exists():
            fetch_deb(cache, c["pkg"], c["member"], raw)
        if c.get("loop"):
            p = sh(["ffmpeg", "-hide_banner", "-nostdin", "-y", "-loglevel", "error",
                    "-stream_loop", str(c["loop"] - 1), "-i", str(raw), "-map", "0", "-c", "copy",
                    str(out) + ".tmp" + out.suffix])
            if p.returncode != 0:
                raise CaseError("looping the clip failed: " + tail(p.stderr))
            os.replace(str(out) + ".tmp" + out.suffix, out)
        else:
            shutil.copyfile(raw, out)
    else:
        make_synth(out, c, fontf)
    return out


# ---------------------------------------------------------------- cases

# Targets: a number of MB (multiples of 1/64, exact in binary so the program's and our target
# bytes agree), or "gen" = the source's own size short by about 5 %.
REAL = {
    "balle": ("python3-mecavideo", "./usr/share/pymecavideo/data/video/balle-jbart.mp4"),
    "k3b": ("k3b-data", "./usr/share/k3b/extra/k3bphotosvcd.mpg"),
    "janus": ("janus-demos", "./usr/share/janus/demos/surround/ChID-BLITS-EBU.mp4"),
    "wanna": ("openboard-common", "./usr/share/openboard/library/videos/wannaworktogether.mp4"),
}


def real(name, clip, target, loop=0):
    pkg, member = REAL[name]
    c = {"name": f"{clip}-{target}MB" if target != "gen" else f"{clip}-gen", "clip": clip,
         "pkg": pkg, "member": member, "target": target}
    if loop:
        c["loop"] = loop
    return c


def synth(content, w, h, fps, dur, audio, target):
    clip = f"{content}-{h}p{fps}-{audio}-{dur}s"
    return {"name": f"{clip}-{target}MB" if target != "gen" else f"{clip}-gen", "clip": clip,
            "content": content, "size": (w, h), "fps": fps, "dur": dur, "audio": audio,
            "target": target}


def cases(mode):
    quick = [
        real("k3b", "k3b-interlaced", 0.25),
        real("janus", "janus-5.1", 0.5),
        synth("pattern", 640, 360, 25, 5, "stereo", 0.25),
    ]
    default = [
        real("balle", "balle-anamorphic", 0.5),
        real("k3b", "k3b-interlaced", 0.25),
        real("janus", "janus-5.1", 0.5),
        real("wanna", "wanna-3min", 0.75),
        synth("cam", 1280, 720, 30, 5, "stereo", 1.0),
        synth("screen", 1920, 1080, 60, 6, "none", "gen"),
        synth("cuts", 640, 360, 50, 6, "stereo", "gen"),
        synth("dark", 1920, 1080, 24, 5, "mono", 0.25),
    ]
    # What people shrink: phone recordings of real length, 1080p with sound, and a 4K clip. The
    # 20 s and 1-minute ones are in the default mode; the longer ones would take it past an hour
    # on two cores.
    default += [
        synth("phone", 1920, 1080, 30, 20, "stereo", 8.0),
        synth("phone", 1920, 1080, 30, 60, "stereo", 10.0),
    ]
    phone = [
        synth("phone", 1920, 1080, 30, 180, "stereo", 25.0),
        synth("phone", 1920, 1080, 30, 600, "stereo", 50.0),
        synth("phone", 3840, 2160, 30, 30, "stereo", 20.0),
    ]
    full = default + phone + [
        # 62 s at 480p costs about 9 minutes on two cores (calibration plus three encodes).
        synth("talk", 854, 480, 25, 62, "mono", 1.5),
        synth("cam", 3840, 2160, 30, 10, "stereo", 5.0),
        synth("talk", 1280, 720, 25, 600, "stereo", 10.0),
        real("wanna", "wanna-30min", 25.0, loop=10),
        real("wanna", "wanna-60min", 20.0, loop=20),
    ]
    return {"quick": quick, "default": default, "full": full}[mode]


# ---------------------------------------------------------------- job report

def parse_record(text):
    """Fields of a "{A:1 B:x ...}" record; values hold no blanks (corpus paths are blank-free)."""
    out = {}
    for tok in text.strip().lstrip("{").rstrip("}").split(" "):
        if ":" in tok:
            k, v = tok.split(":", 1)
            out[k] = v
    return out


def parse_report(path):
    text = Path(path).read_text(encoding="utf-8-sig", errors="replace")
    rep = {"runs": [], "attempts": [], "calib": None, "plan": None, "source": None,
           "result": None}
    for line in text.splitlines():
        if line.startswith("source: {"):
            rep["source"] = parse_record(line[len("source: "):])
        elif line.startswith("plan: {"):
            rep["plan"] = parse_record(line[len("plan: "):line.rindex("}") + 1])
        elif line.startswith("run: ffmpeg "):
            rep["runs"].append(line[len("run: ffmpeg "):].split(" "))
        elif line.startswith("calibration: "):
            rep["calib"] = line
        elif m := re.match(r"attempt (\d+): video (\d+) bit/s -> (\d+) bytes", line):
            rep["attempts"].append(tuple(int(x) for x in m.groups()))
        elif line.startswith("RESULT: "):
            rep["result"] = line[len("RESULT: "):]
    return rep


def calib_seconds(rep, duration):
    total = 0.0
    for a in rep["runs"]:
        if "-ss" in a and "-t" in a:  # a calibration sample; a segment has no -t
            start = float(a[a.index("-ss") + 1])
            length = float(a[a.index("-t") + 1])
            total += max(0.0, min(length, duration - start))
    return total


# ---------------------------------------------------------------- measuring

def quality(out, src, sinfo):
    """Luma SSIM and PSNR of out against src, out scaled back up (bicubic) to the source's
    stored size and brought back to its frame rate; an interlaced source is compared after the
    same de-interlacer the job uses."""
    w, h, fps = sinfo["w"], sinfo["h"], sinfo["fps_expr"]
    ref = ("bwdif=mode=send_frame," if sinfo["interlaced"] else "")
    graph = (f"[0:v]setpts=PTS-STARTPTS,fps={fps},scale={w}:{h}:flags=bicubic,format=yuv420p,"
             f"setsar=1,split[a1][a2];"
             f"[1:v]{ref}setpts=PTS-STARTPTS,format=yuv420p,setsar=1,split[b1][b2];"
             f"[a1][b1]ssim[s];[a2][b2]psnr[p]")
    p = sh(["ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "info", "-i", str(out),
            "-i", str(src), "-filter_complex", graph, "-map", "[s]", "-f", "null", "-",
            "-map", "[p]", "-f", "null", "-"])
    ms = re.search(r"SSIM Y:([0-9.]+)", p.stderr)
    mp = re.search(r"PSNR y:([0-9.inf]+)", p.stderr)
    if p.returncode != 0 or not ms or not mp:
        raise CaseError("quality measurement failed: " + tail(p.stderr))
    return float(ms.group(1)), float(mp.group(1))


def source_info(src):
    pr = ffprobe(src)
    v = next(s for s in pr["streams"] if s["codec_type"] == "video")
    a = [s for s in pr["streams"] if s["codec_type"] == "audio"]
    fo = v.get("field_order", "progressive")
    return {"w": int(v["width"]), "h": int(v["height"]), "fps_expr": v["r_frame_rate"],
            "fps": eval_rate(v["r_frame_rate"]), "dur": float(pr["format"]["duration"]),
            "size": int(pr["format"]["size"]), "interlaced": fo not in ("progressive", "unknown"),
            "audio": (f"{a[0].get('channels', '?')}ch" if a else "none")}


def eval_rate(r):
    n, _, d = r.partition("/")
    return float(n) / float(d or 1)


def target_mb(c, sinfo):
    if c["target"] == "gen":
        return max(1 / 64, math.floor(sinfo["size"] * 0.95 / MB * 64) / 64)
    return float(c["target"])


def run_job(program, src, mb, target, jobdir, si):
    """One job in the test mode: its time, encodes, fill and SSIM, the report and the result."""
    out, errors = {}, []
    p, t_job = timed([str(program), "--test", str(src), f"{mb:.6f}", str(jobdir), "bench"])
    rep_path = jobdir / "Brevona_test_report.txt"
    if not rep_path.exists():
        raise CaseError(f"the job wrote no report (exit {p.returncode})")
    rep = parse_report(rep_path)
    out["job_s"] = f"{t_job:.1f}"
    out["attempts"] = str(len(rep["attempts"]))
    res = rep["result"] or "ERROR no result line"
    result_file = None
    if res.startswith("OK "):
        m = re.match(r"OK (.*) size=(\d+) bytes .* attempts=(\d+)", res)
        result_file, size = Path(m.group(1)), int(m.group(2))
        out["attempts"] = m.group(3)
        out["fill"] = f"{size / target:.3f}"
        out["over"] = "OVER" if size > target else "no"
    else:
        errors.append("job: " + res)
        if rep["attempts"]:  # the largest attempt tells how close it came
            out["fill"] = f"({max(a[2] for a in rep['attempts']) / target:.3f})"
    if result_file and result_file.exists():
        try:
            s, q = quality(result_file, src, si)
            out["ssim"], out["psnr"] = f"{s:.4f}", f"{q:.2f}"
        except CaseError as e:
            errors.append(str(e))
    return out, rep, rep_path, t_job, errors


def run_case(c, program, cache, work, fontf, have, other=None, peers=True):
    row = {"case": c["name"]}
    src = prepare(cache, c, fontf)
    si = source_info(src)
    row["source"] = (f"{si['w']}x{si['h']} {si['fps']:.4g}fps {si['dur']:.0f}s {si['audio']}"
                     + (" int" if si["interlaced"] else ""))
    mb = target_mb(c, si)
    target = int(mb * MB + 0.5)
    row["target_MB"] = f"{mb:g}"
    row["src_MB"] = f"{si['size'] / MB:.2f}"
    cdir = work / c["name"]
    shutil.rmtree(cdir, ignore_errors=True)
    cdir.mkdir(parents=True)
    errors = []

    # Our job, through the test mode.
    job, rep, rep_path, t_job, errors = run_job(program, src, mb, target, cdir / "job", si)
    row.update(job)
    shutil.copyfile(rep_path, work / (c["name"] + ".report.txt"))
    plan = rep["plan"]
    if plan:
        fps_out = float(plan["OutFPS"])
        row["plan"] = (f"{plan['OutW']}x{plan['OutH']}@{'src' if fps_out == 0 else f'{fps_out:g}'}"
                       f" p{plan['AV1Preset']} v{int(plan['VideoBitrate']) // 1000}k"
                       f" a{int(plan['AudioBitrate']) // 1000}k{'m' if plan['MonoAudio'] == 'true' else ''}")
    row["calib_s"] = f"{calib_seconds(rep, si['dur']):.0f}"

    # The same job with the other engine's program, right after.
    if other:
        job2, _, rep2_path, t_job2, errors2 = run_job(other, src, mb, target, cdir / "job2", si)
        shutil.copyfile(rep2_path, work / (c["name"] + ".report2.txt"))
        for k in ("job_s", "attempts", "fill", "ssim"):
            if k in job2:
                row["e2_" + k] = job2[k]
        row["e2_speedup"] = f"{t_job / t_job2:.2f}"
        if num(row, "ssim") is not None and num(row, "e2_ssim") is not None:
            row["e2_dssim"] = f"{num(row, 'e2_ssim') - num(row, 'ssim'):+.4f}"
        errors += ["engine 2 " + e for e in errors2]
    if not peers:
        row["error"] = "; ".join(short(e) for e in errors)
        return row, si

    final = whole_line(rep["runs"])

    # One plain encode with the job's final command line, right after.
    plain_out = cdir / "plain.mp4"
    t_plain = None
    if final:
        args = [ENGINE_FFMPEG] + with_source(without_lp(final), src)[:-1] + [str(plain_out)]
        pp, t_plain = timed(args)
        if pp.returncode != 0:
            errors.append("plain: " + tail(pp.stderr))
            t_plain = None
        else:
            row["plain_s"] = f"{t_plain:.1f}"
            row["time_ratio"] = f"{t_job / t_plain:.2f}"
    if not plan:
        errors.append("peers: the job made no plan")
        row["error"] = "; ".join(short(e) for e in errors)
        return row, si

    dur = float(rep["source"]["Duration"]) if rep["source"] else si["dur"]
    abr = int(plan["AudioBitrate"])
    audio = (["-map", "0:a:0", "-c:a", "libopus", "-b:a", str(abr), "-ar", "48000", "-ac",
              "1" if plan["MonoAudio"] == "true" else "2"] if abr > 0 else ["-an"])

    # Peer 1: x264 two-pass at the job's size and frame rate; same chain without sharpening.
    missing = [e for e in ("libx264", "libopus") if e not in have and (e != "libopus" or abr)]
    if missing:
        errors.append("x264: encoder missing: " + ", ".join(missing))
    else:
        vf = ",".join(f for f in plan["Filters"].split(",") if not f.startswith("unsharp"))
        vf = vf.replace("format=yuv420p10le", "format=yuv420p")
        vbr = int(0.988 * target * 8 / dur) - abr
        x_out = cdir / "x264.mp4"
        base = ["ffmpeg", "-hide_banner", "-nostdin", "-y", "-loglevel", "error", "-i", str(src),
                "-map", "0:v:0", "-vf", vf, "-c:v", "libx264", "-preset", "medium", "-b:v",
                str(vbr), "-passlogfile", str(cdir / "x264pass")]
        try:
            if vbr <= 0:
                raise CaseError(f"x264: no bits left for video ({vbr} bit/s)")
            p1, t1 = timed(base + ["-pass", "1", "-an", "-f", "mp4", "/dev/null"])
            if p1.returncode != 0:
                raise CaseError("x264 pass 1: " + tail(p1.stderr))
            p2, t2 = timed(base + ["-pass", "2"] + audio + ["-movflags", "+faststart", str(x_out)])
            if p2.returncode != 0:
                raise CaseError("x264 pass 2: " + tail(p2.stderr))
            xs = x_out.stat().st_size
            row["x264_fill"] = f"{xs / target:.3f}"
            row["x264_over"] = "OVER" if xs > target else "no"
            row["x264_t"] = f"{(t1 + t2) / t_job:.2f}"
            s, q = quality(x_out, src, si)
            row["x264_ssim"], row["x264_psnr"] = f"{s:.4f}", f"{q:.2f}"
        except CaseError as e:
            errors.append(str(e))

    # Peer 2: one SVT-AV1 pass at the plan's first bitrate, no correction.
    if "libsvtav1" not in have:
        errors.append("naive: encoder libsvtav1 missing")
    elif not final:
        errors.append("naive: the job ran no full encode to copy")
    else:
        args = list(final)
        args[args.index("-b:v") + 1] = plan["VideoBitrate"]
        try:
            if args == final and t_plain is not None:
                # The job's final encode already ran at the first bitrate: the plain encode is it.
                n_out, t_n = plain_out, t_plain
            else:
                n_out = cdir / "naive.mp4"
                pn, t_n = timed([ENGINE_FFMPEG] + with_source(without_lp(args), src)[:-1]
                                + [str(n_out)])
                if pn.returncode != 0:
                    raise CaseError("naive: " + tail(pn.stderr))
            ns = n_out.stat().st_size
            row["naive_fill"] = f"{ns / target:.3f}"
            row["naive_over"] = "OVER" if ns > target else "no"
            row["naive_t"] = f"{t_n / t_job:.2f}"
            s, q = quality(n_out, src, si)
            row["naive_ssim"], row["naive_psnr"] = f"{s:.4f}", f"{q:.2f}"
        except CaseError as e:
            errors.append(str(e))
    row["error"] = "; ".join(short(e) for e in errors)
    return row, si


# The ffmpeg of the engine the program holds, for the plain encode and the uncorrected pass.
ENGINE_FFMPEG = "ffmpeg"


def whole_line(runs):
    """The job's last whole encode; for a job made of segments, its first segment's command
    line over the whole source (without its start, frame count and segment filters)."""
    video = [a for a in runs if "-progress" in a and "-f" not in a and
             any(e in a for e in ("libsvtav1", "libx265", "libx264"))]
    whole = [a for a in video if "-ss" not in a and "-frames:v" not in a]
    if whole:
        return whole[-1]
    seg = next((a for a in video if "-frames:v" in a), None)
    if seg is None:
        return None
    a = list(seg)
    for opt in ("-ss", "-frames:v", "-threads"):
        if opt in a:
            del a[a.index(opt):a.index(opt) + 2]
    i = a.index("-vf") + 1
    a[i] = ",".join(f for f in a[i].split(",") if not f.startswith(("fps=", "tpad=", "start_time")))
    return a


def with_source(args, src):
    """The command line reading `src` itself: the program may hand its child the source as an
    open file (a /proc/self/fd path), which another process cannot open."""
    a = list(args)
    if "-i" in a and a[a.index("-i") + 1].startswith("/proc/self/fd/"):
        a[a.index("-i") + 1] = str(src)
    return a


def without_lp(args):
    """The same encode at the encoder's default parallelism."""
    a = list(args)
    if "-svtav1-params" in a:
        i = a.index("-svtav1-params") + 1
        a[i] = ":".join(p for p in a[i].split(":") if not p.startswith("lp="))
    return a


def short(e, n=110):
    return e if len(e) <= n else e[:n] + "..."


# ---------------------------------------------------------------- table

COLS = [("case", "case"), ("source", "source"), ("src_MB", "src MB"), ("target_MB", "target MB"),
        ("plan", "plan"), ("fill", "fill"), ("over", "over"), ("attempts", "encodes"),
        ("calib_s", "calib s"), ("job_s", "job s"), ("plain_s", "plain s"),
        ("time_ratio", "time ratio"), ("ssim", "SSIM"), ("psnr", "PSNR"),
        ("x264_fill", "x264 fill"), ("x264_over", "x264 over"), ("x264_t", "x264 t/job"),
        ("x264_ssim", "x264 SSIM"), ("x264_psnr", "x264 PSNR"),
        ("naive_fill", "1-pass fill"), ("naive_over", "1-pass over"), ("naive_t", "1-pass t/job"),
        ("naive_ssim", "1-pass SSIM"), ("naive_psnr", "1-pass PSNR"),
        ("e2_job_s", "engine 2 job s"), ("e2_attempts", "engine 2 encodes"),
        ("e2_fill", "engine 2 fill"), ("e2_ssim", "engine 2 SSIM"),
        ("e2_speedup", "engine 2 speed-up"), ("e2_dssim", "engine 2 SSIM diff"),
        ("error", "error")]


def num(row, k):
    try:
        return float(row.get(k, ""))
    except ValueError:
        return None


def p95(xs):
    xs = sorted(xs)
    return xs[max(0, math.ceil(0.95 * len(xs)) - 1)]


def summary(rows):
    """Failed jobs count as misses in the fill share; encodes and time ratios count every job
    that ran a full encode, saved or not."""
    ok = [r for r in rows if num(r, "fill") is not None]
    over = sum(1 for r in ok if r.get("over") == "OVER")
    full = sum(1 for r in ok if num(r, "fill") >= 0.99)
    enc = [num(r, "attempts") for r in rows if (num(r, "attempts") or 0) > 0]
    tr = [num(r, "time_ratio") for r in rows if num(r, "time_ratio") is not None]
    dss = [num(r, "ssim") - num(r, "x264_ssim") for r in ok
           if num(r, "ssim") is not None and num(r, "x264_ssim") is not None]
    f = lambda xs, fn, fmt: (fmt % fn(xs)) if xs else "n/a"
    sp = [num(r, "e2_speedup") for r in rows if num(r, "e2_speedup") is not None]
    dd = [num(r, "e2_dssim") for r in rows if num(r, "e2_dssim") is not None]
    e2 = [r for r in rows if num(r, "e2_fill") is not None]
    engine2 = (f"; engine 2: fill >= 0.99 {sum(1 for r in e2 if num(r, 'e2_fill') >= 0.99)}/{len(rows)}, "
               f"speed-up median {f(sp, statistics.median, '%.2f')}x, "
               f"SSIM diff median {f(dd, statistics.median, '%+.4f')} (of {len(dd)} pairs)"
               if any(r.get("e2_job_s") for r in rows) else "")
    return (f"jobs {len(rows)}, {len(rows) - len(ok)} failed; over the target {over}; "
            f"fill >= 0.99 {full}/{len(rows)} ({100 * full / max(1, len(rows)):.0f} %); "
            f"full encodes median {f(enc, statistics.median, '%g')}, p95 {f(enc, p95, '%g')}; "
            f"time ratio median {f(tr, statistics.median, '%.2f')}; "
            f"SSIM minus x264 two-pass median {f(dss, statistics.median, '%+.4f')} "
            f"(of {len(dss)} saved jobs)" + engine2)


def render(rows):
    # Columns that no row fills (peers left out, no second engine) are left out of the table.
    cols = [(k, h) for k, h in COLS if k == "case" or any(r.get(k) for r in rows)]
    heads = [h for _, h in cols]
    cells = [[r.get(k, "") for k, _ in cols] for r in rows]
    widths = [max(len(h), *(len(c[i]) for c in cells)) if cells else len(h)
              for i, h in enumerate(heads)]
    text = "  ".join(h.ljust(w) for h, w in zip(heads, widths)) + "\n"
    for c in cells:
        text += "  ".join(v.ljust(w) for v, w in zip(c, widths)) + "\n"
    md = "| " + " | ".join(heads) + " |\n|" + "---|" * len(heads) + "\n"
    for c in cells:
        md += "| " + " | ".join(v.replace("|", "/") for v in c) + " |\n"
    return text, md


def write_out(results, rows, head, summ):
    results.mkdir(parents=True, exist_ok=True)
    with open(results / "job.csv", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow([h for _, h in COLS])
        for r in rows:
            w.writerow([r.get(k, "") for k, _ in COLS])
    text, md = render(rows)
    (results / "job.md").write_text(head + "\n\n" + md + "\n" + summ + "\n")
    return text


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", default="default", choices=["quick", "default", "full"])
    ap.add_argument("--program")
    ap.add_argument("--program2", help="a second build of the program (another engine): each "
                    "case runs its job with both, side by side")
    ap.add_argument("--engines", default="", help="names of the two programs' engines, for the head")
    ap.add_argument("--no-peers", action="store_true", help="leave out x264 and the 1-pass peer")
    ap.add_argument("--ffmpeg", default="ffmpeg",
                    help="the engine's ffmpeg, for the plain encode and the uncorrected pass")
    ap.add_argument("--cache")
    ap.add_argument("--results")
    ap.add_argument("--summarize", help="print the summary of this CSV table and stop")
    ap.add_argument("--skip", default="", help="with --summarize: leave out cases containing this")
    ap.add_argument("--only", default="", help="run only cases whose name contains this")
    a = ap.parse_args()
    if a.summarize:  # the summary line of an earlier table, without running anything
        heads = {h: k for k, h in COLS}
        with open(a.summarize, newline="") as f:
            rows = [{heads[h]: v for h, v in r.items() if h in heads} for r in csv.DictReader(f)]
        print(summary([r for r in rows if not (a.skip and a.skip in r["case"])]))
        return
    global ENGINE_FFMPEG
    ENGINE_FFMPEG = a.ffmpeg
    t0 = time.monotonic()
    cores = len(os.sched_getaffinity(0))
    have = encoders()
    missing = [e for e in ("libx264", "libsvtav1", "libopus") if e not in have]
    fontf = font_file() if has_filter("drawtext") else ""
    stamp = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    head = (f"Brevona job bench, mode {a.mode}, {stamp}, {cores} cores "
            f"(ffmpeg threads follow the CPU affinity)")
    if a.program2:
        head += f"; engine 1 / engine 2: {a.engines or 'program / program2'}"
    print(head, flush=True)
    if missing:
        print("missing peer encoders: " + ", ".join(missing), flush=True)
    if not fontf:
        print("drawtext or a monospace font is missing: the screen clip has no text", flush=True)
    rows = []
    work = Path(tempfile.mkdtemp(prefix="brevona-bench-", dir=a.results))
    results = Path(a.results)
    for c in cases(a.mode):
        if a.only and a.only not in c["name"]:
            continue
        t1 = time.monotonic()
        try:
            row, _ = run_case(c, Path(a.program), Path(a.cache), work, fontf, have,
                              Path(a.program2) if a.program2 else None, not a.no_peers)
        except Exception as e:  # a broken case is a row, never the end of the run
            row = {"case": c["name"], "error": f"{type(e).__name__}: {e}"}
        rows.append(row)
        print(f"[{time.monotonic() - t0:6.0f}s] {c['name']}: fill {row.get('fill', '-')}, "
              f"encodes {row.get('attempts', '-')}, case {time.monotonic() - t1:.0f}s"
              + (f", engine 2: fill {row.get('e2_fill', '-')}, encodes {row.get('e2_attempts', '-')}"
                 f", speed-up {row.get('e2_speedup', '-')}" if a.program2 else "")
              + (f", error: {row['error']}" if row.get("error") else ""), flush=True)
        write_out(results, rows, head, summary(rows))
    summ = summary(rows)
    elapsed = time.monotonic() - t0
    head += f", run length {elapsed / 60:.1f} min"
    if missing:
        head += ", missing encoders: " + ", ".join(missing)
    text = write_out(results, rows, head, summ)
    print()
    print(text)
    print("summary: " + summ)
    print(f"cores {cores}, run length {elapsed / 60:.1f} min ({elapsed:.0f} s)")
    print(f"written: {results / 'job.csv'} and {results / 'job.md'}; reports in {work}")


if __name__ == "__main__":
    main()
