#!/usr/bin/env bash
# Job bench: the size-targeting job against x264 two-pass and one uncorrected SVT-AV1 pass on a
# clip corpus made or fetched here. Runs pinned to two cores so the figures are a 2-core machine's.
# Usage: bash bench/job/run.sh [--quick|--full] [--cores LIST] [--only TEXT]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=default
cores=0,1
only=
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --full) mode=full ;;
    --cores) cores=$2; shift ;;
    --only) only=$2; shift ;;
    *) echo "usage: $0 [--quick|--full] [--cores LIST] [--only TEXT]" >&2; exit 2 ;;
  esac
  shift
done

for tool in ffmpeg ffprobe python3 taskset cmake ninja; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

build=$root/build/bench
program=$build/app/program/brevona
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_TESTS=OFF \
    -DBREVONA_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target brevona >/dev/null

mkdir -p "$here/corpus" "$here/results"
exec taskset -c "$cores" python3 "$here/bench.py" --mode "$mode" --program "$program" \
  --cache "$here/corpus" --results "$here/results" --only "$only"
