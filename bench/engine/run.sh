#!/usr/bin/env bash
# The static engine against the system's: for the same clip and target, the time of a whole job
# in the test mode, its encodes, fill (size / target) and SSIM against the clip; the program
# image's size and the engine images it holds; and the start-up time until both engine programs
# are written (`brevona --test` with an output folder that cannot be made returns right after
# that). The two engines alternate run by run, so both see the same machine. Prints a table.
# Usage: bench/engine/run.sh [RUNS] [STARTUP_RUNS]   (default: 3 jobs and 10 start-ups each)
# Builds build/bench-engine-system and build/bench-engine-static (the static engine comes from
# the engine cache, built first when the cache has none).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
runs=${1:-3}
startup_runs=${2:-10}

declare -A program images
for engine in system static; do
  build="$root/build/bench-engine-$engine"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_ENGINE="$engine" \
    -DBREVONA_TESTS=OFF -DBREVONA_BENCH=OFF >/dev/null
  cmake --build "$build" --target brevona >/dev/null
  program[$engine]="$build/app/program/brevona"
  images[$engine]="$build/resources/engine"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
: >"$work/file" # an output folder under this file cannot be made

# Four seconds of a zooming fractal with a tone at 640x360, nearly lossless, made by the system's
# engine; the target is a quarter of a megabyte.
clip="$work/clip.mp4"
target="0,25"
ffmpeg -v error -nostdin -f lavfi -i "mandelbrot=size=640x360:rate=25,trim=duration=4,format=yuv420p" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" -c:v libx264 -preset ultrafast \
  -crf 6 -c:a aac -b:a 128k -shortest "$clip"

ms() { echo $(($(date +%s%N) / 1000000)); }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
headless() { TMPDIR="$work/tmp" env -u DISPLAY -u WAYLAND_DISPLAY "$@"; }

declare -A job_ms job_result start_ms times
for engine in system static; do
  p=${program[$engine]}
  headless "$p" --test /nonexistent 1 "$work/file/out" >/dev/null 2>&1 || true # warm the cache
  t=()
  for _ in $(seq "$startup_runs"); do
    a=$(ms)
    headless "$p" --test /nonexistent 1 "$work/file/out" >/dev/null 2>&1 || true
    t+=($(($(ms) - a)))
  done
  start_ms[$engine]=$(median "${t[@]}")
done
target_bytes=$(awk -v t="${target/,/.}" 'BEGIN { printf "%d", t * 1048576 }')
for i in $(seq "$runs"); do
  for engine in system static; do
    out="$work/out-$engine-$i"
    a=$(ms)
    headless "${program[$engine]}" --test "$clip" "$target" "$out" >/dev/null 2>&1
    times[$engine]+=" $(($(ms) - a))"
    last=$(tail -n 1 "$out/Brevona_test_report.txt")
    [[ $last =~ ^RESULT:\ OK\ (.*)\ size=([0-9]+)\ bytes.*attempts=([0-9]+) ]] ||
      { echo "the $engine job failed: $last" >&2; exit 1; }
    path=${BASH_REMATCH[1]} size=${BASH_REMATCH[2]} attempts=${BASH_REMATCH[3]}
    # Luma SSIM against the clip, the result scaled back to its size.
    ssim=$(ffmpeg -hide_banner -nostdin -i "$path" -i "$clip" -filter_complex \
      "[0:v]scale=640:360:flags=bicubic,format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]ssim" \
      -f null - 2>&1 | sed -n 's/.*SSIM Y:\([0-9.]*\).*/\1/p' | tail -n 1)
    job_result[$engine]="$attempts $(awk -v s="$size" -v t="$target_bytes" 'BEGIN { printf "%.3f", s / t }') $ssim"
  done
done
for engine in system static; do
  # shellcheck disable=SC2086
  job_ms[$engine]=$(median ${times[$engine]})
done

gz() { stat -c %s "${images[$1]}/$2.gz"; }
raw() { gzip -dc "${images[$1]}/$2.gz" | wc -c; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }

echo "Engines side by side ($(nproc) cores; job: 4 s of 640x360 to 0.25 MB, median of $runs, the engines alternating; start-up: median of $startup_runs)"
version() { gzip -dc "${images[$1]}/ffmpeg.gz" >"$work/v" && chmod +x "$work/v" && "$work/v" -version | sed -n '1s/^ffmpeg version \([^ ]*\).*/\1/p'; }
printf '  %-8s %-22s %9s %10s %11s %11s %11s %7s %8s %5s %7s\n' engine ffmpeg "image MB" "ffmpeg MB" "ffprobe MB" "both gz MB" "start-up ms" "job s" encodes fill SSIM
for engine in system static; do
  read -r enc fill ssim <<<"${job_result[$engine]}"
  printf '  %-8s %-22s %9s %10s %11s %11s %11s %7s %8s %5s %7s\n' "$engine" "$(version "$engine")" \
    "$(mb "$(stat -c %s "${program[$engine]}")")" \
    "$(mb "$(raw "$engine" ffmpeg)")" "$(mb "$(raw "$engine" ffprobe)")" \
    "$(mb $(($(gz "$engine" ffmpeg) + $(gz "$engine" ffprobe))))" \
    "${start_ms[$engine]}" "$(awk -v m="${job_ms[$engine]}" 'BEGIN { printf "%.1f", m / 1000 }')" \
    "$enc" "$fill" "$ssim"
done
echo "  job time system / static: $(awk -v a="${job_ms[system]}" -v b="${job_ms[static]}" 'BEGIN { printf "%.2f", a / b }')x (encodes, fill and SSIM: the last run)"
echo "  (ffmpeg and ffprobe MB: the programs as written at start; image MB: the whole program file)"
