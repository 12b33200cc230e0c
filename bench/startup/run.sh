#!/usr/bin/env bash
# Start-up cost of writing the engine: the time from the program's start until both engine
# programs are written (and the workspace removed again), and the peak memory over that time,
# against the size of the engine programs. The program is run as `brevona --test` with an output
# folder that cannot be made, so the test mode returns at once (with status 1: no report) and
# nothing but the engine write happens. Prints a table.
# Usage: bench/startup/run.sh [BUILD_DIR] [RUNS]   (default: build/bench-startup, built here; 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench-startup}
runs=${2:-10}

if [ ! -x "$build/app/program/brevona" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_TESTS=OFF \
    -DBREVONA_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target brevona >/dev/null
program="$build/app/program/brevona"
images="$build/resources/engine"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
: >"$work/file" # the output folder would lie under this file: the report cannot be made

# One run with TMPDIR as it is: prints "milliseconds max_rss_kib" (the time includes starting
# /usr/bin/time itself).
one_in_place() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -q -f "%M" -o "$work/time" env -u DISPLAY -u WAYLAND_DISPLAY "$@" >/dev/null 2>&1 ||
    true # status 1: the report cannot be made, which is the point
  end=$(date +%s%N)
  echo "$(((end - start) / 1000000)) $(cat "$work/time")"
}
one() { TMPDIR="$work/tmp" one_in_place "$@"; }

"$program" --test /nonexistent 1 "$work/file/out" 2>/dev/null || true # warm the page cache
times=()
rss=()
for _ in $(seq "$runs"); do
  read -r t m < <(one "$program" --test /nonexistent 1 "$work/file/out")
  times+=("$t")
  rss+=("$m")
done
left=$(find "$work/tmp" -mindepth 1 | wc -l)

# Baseline: the same program where the workspace cannot be made (TMPDIR lies under a file), so it
# loads, clears stale workspaces and reports, but writes no engine.
base_t=()
base_m=()
for _ in $(seq "$runs"); do
  read -r t m < <(TMPDIR="$work/file/tmp" one_in_place "$program" --test /nonexistent 1 "$work/file/out")
  base_t+=("$t")
  base_m+=("$m")
done

# Reference: the same streams decompressed by gzip into files.
gz_t=()
gz_m=()
for _ in $(seq "$runs"); do
  read -r t m < <(one sh -c "gzip -dc '$images/ffmpeg.gz' >'$work/a' && gzip -dc '$images/ffprobe.gz' >'$work/b'")
  gz_t+=("$t")
  gz_m+=("$m")
done

stats() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%s %s %s\n", v[1], v[int((NR + 1) / 2)], v[NR] }'; }
raw() { gzip -dc "$1" | wc -c; }

ffmpeg_raw=$(raw "$images/ffmpeg.gz")
ffprobe_raw=$(raw "$images/ffprobe.gz")
ffmpeg_gz=$(stat -c %s "$images/ffmpeg.gz")
ffprobe_gz=$(stat -c %s "$images/ffprobe.gz")
program_size=$(stat -c %s "$program")

echo "Engine images (bytes)"
printf '  %-10s %12s %12s %8s\n' program raw gzip ratio
printf '  %-10s %12d %12d %7.1f%%\n' ffmpeg "$ffmpeg_raw" "$ffmpeg_gz" "$(awk -v a="$ffmpeg_gz" -v b="$ffmpeg_raw" 'BEGIN { print 100 * a / b }')"
printf '  %-10s %12d %12d %7.1f%%\n' ffprobe "$ffprobe_raw" "$ffprobe_gz" "$(awk -v a="$ffprobe_gz" -v b="$ffprobe_raw" 'BEGIN { print 100 * a / b }')"
printf '  %-10s %12d\n' brevona "$program_size"
echo
echo "Start-up to both engine programs written, $runs runs"
printf '  %-26s %8s %10s %8s %14s\n' "" "min ms" "median ms" "max ms" "max RSS KiB"
read -r a b c < <(stats "${times[@]}")
with_engine=$b
read -r _ mr _ < <(stats "${rss[@]}")
read -r _ _ xr < <(stats "${rss[@]}")
printf '  %-26s %8s %10s %8s %14s\n' "brevona --test (no job)" "$a" "$b" "$c" "$xr"
read -r a b c < <(stats "${base_t[@]}")
without_engine=$b
read -r _ _ xb < <(stats "${base_m[@]}")
printf '  %-26s %8s %10s %8s %14s\n' "brevona, no workspace" "$a" "$b" "$c" "$xb"
read -r a b c < <(stats "${gz_t[@]}")
read -r _ _ xg < <(stats "${gz_m[@]}")
printf '  %-26s %8s %10s %8s %14s\n' "gzip -dc of both images" "$a" "$b" "$c" "$xg"
echo
total_raw=$((ffmpeg_raw + ffprobe_raw))
echo "  engine write and workspace (median difference): $((with_engine - without_engine)) ms"
echo "  peak RSS of brevona: $xr KiB (median $mr KiB); engine programs written: $((total_raw / 1024)) KiB"
echo "  entries left in the temporary folder: $left"
