#!/usr/bin/env bash
# Luma SSIM of the job's choice of method against the whole-file job, on small clips made with
# the system's ffmpeg, each compared with its source at the result's picture size. For a sanity
# check of what short segments (extra key frames) cost; bench/job has the real corpus.
# Usage: bench/search/ssim.sh PROGRAM [CORES]
set -euo pipefail
program=$(realpath "$1")
cores=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clip() { # clip NAME DURATION SIZE FILTER
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$4=size=$3:rate=25,noise=alls=10:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$2" -c:v libx264 -preset veryfast \
    -crf 14 -pix_fmt yuv420p -c:a pcm_s16le "$work/$1.mkv"
}
clip phone8s 8 640x360 testsrc2
clip fractal20s 20 640x360 mandelbrot
clip bars12s 12 480x270 smptebars

job() { # job SRC MB METHOD OUT: prints the saved path
  local launch=(env -u BREVONA_JOB_METHOD)
  [ -n "$3" ] && launch=(env BREVONA_JOB_METHOD="$3")
  [ -n "$cores" ] && launch+=(taskset -c "$cores")
  mkdir -p "$4"
  "${launch[@]}" "$program" --test "$1" "$2" "$4" bench >/dev/null 2>&1 || true
  sed -n 's/^RESULT: OK \(.*\) size=\([0-9]*\) bytes.*/\1 \2/p' "$4/Brevona_test_report.txt"
}

ssim() { # ssim RESULT SOURCE: luma SSIM at the result's size
  local size
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$1")
  ffmpeg -hide_banner -nostdin -i "$1" -i "$2" -lavfi \
    "[1:v]scale=${size},format=yuv420p[ref];[0:v]format=yuv420p[out];[out][ref]ssim" -f null - 2>&1 |
    sed -n 's/.* Y:\([0-9.]*\).*/\1/p' | tail -1
}

printf '| clip | target MB | method | fill | SSIM (Y) |\n|---|---|---|---|---|\n'
for job in phone8s:0.4 phone8s:0.15 fractal20s:1.2 fractal20s:0.5 bars12s:0.1; do
  name=${job%%:*}
  mb=${job##*:}
  for method in auto whole; do
    env_method=$([ "$method" = whole ] && echo whole || echo "")
    read -r path size < <(job "$work/$name.mkv" "$mb" "$env_method" "$work/$name-$mb-$method")
    fill=$(awk -v s="$size" -v mb="$mb" 'BEGIN{printf "%.4f", s/(mb*1048576)}')
    printf '| %s | %s | %s | %s | %s |\n' "$name" "$mb" "$method" "$fill" "$(ssim "$path" "$work/$name.mkv")"
  done
done
