#!/usr/bin/env bash
# The whole-file job against the segmented job on the job bench's corpus, first on two cores
# (taskset -c 0,1), then on all cores of the machine.
# Usage: bash bench/job/methods.sh [--quick|--default|--full] [--only TEXT[,TEXT...]]
#          [--cores LIST] [--part two|all|both]
#   --cores  the two cores of the first part (default 0,1), so that another bench can run beside it
#   --part   only the two-core part, only the all-core part, or both (default)
#   --build  the program's build folder (default build/bench)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=quick
only=
cores=0,1
part=both
build=$root/build/bench
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --default) mode=default ;;
    --full) mode=full ;;
    --only) only=$2; shift ;;
    --cores) cores=$2; shift ;;
    --part) part=$2; shift ;;
    --build) build=$(realpath -m "$2"); shift ;;
    *) echo "usage: $0 [--quick|--default|--full] [--only TEXT[,TEXT...]] [--cores LIST]" \
         "[--part two|all|both] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done

for tool in ffmpeg ffprobe python3 taskset cmake ninja; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

program=$build/app/program/brevona
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_TESTS=OFF \
    -DBREVONA_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target brevona >/dev/null

mkdir -p "$here/corpus" "$here/results"
args=(--mode "$mode" --program "$program" --cache "$here/corpus" --results "$here/results"
      --only "$only")
case "$part" in
  two|all|both) ;;
  *) echo "--part takes two, all or both" >&2; exit 2 ;;
esac
if [ "$part" != all ]; then taskset -c "$cores" python3 "$here/methods.py" "${args[@]}"; fi
if [ "$part" != two ]; then python3 "$here/methods.py" "${args[@]}"; fi
