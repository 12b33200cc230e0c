#!/usr/bin/env bash
# Repeatability of SVT-AV1 at each level of parallelism (lp), with the engine users get: the
# static engine's ffmpeg as the program built with it holds it, on two cores and on more.
# Usage: bash bench/encoder/lp.sh [--cases NAME,...] [--levels 1,2,...] [--cores "0,1;0-7"]
#          [--runs N] [--seconds S]
#   --cases    job bench case names (default: one clip of each kind the job meets)
#   --cores    core sets, separated by ';' (default: two cores, then eight)
#   --seconds  the length of each encode, from the clip's start (default 5, one segment)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cases=k3b-interlaced-0.25MB,balle-anamorphic-0.5MB,cam-720p30-stereo-5s-1.0MB,dark-1080p24-mono-5s-0.25MB,phone-1080p30-stereo-20s-8.0MB,phone-2160p30-stereo-30s-20.0MB
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cases) cases=$2; shift ;;
    --levels|--cores|--runs|--seconds) extra+=("$1" "$2"); shift ;;
    *) echo "usage: $0 [--cases NAME,...] [--levels LIST] [--cores SETS] [--runs N] [--seconds S]" >&2
       exit 2 ;;
  esac
  shift
done
for tool in ffmpeg ffprobe python3 taskset cmake ninja gzip; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

build=$root/build/bench-static
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_TESTS=OFF \
    -DBREVONA_BENCH=OFF -DBREVONA_ENGINE=static >/dev/null
fi
cmake --build "$build" --target brevona >/dev/null
engine=$(mktemp -d)
trap 'rm -rf "$engine"' EXIT
gzip -dc "$build/resources/engine/ffmpeg.gz" >"$engine/ffmpeg"
chmod 755 "$engine/ffmpeg"

mkdir -p "$root/bench/job/corpus" "$root/bench/job/results"
python3 "$here/lp.py" --program "$build/app/program/brevona" --ffmpeg "$engine/ffmpeg" \
  --cache "$root/bench/job/corpus" --cases "$cases" --out "$root/bench/job/results/lp.md" "${extra[@]}"
