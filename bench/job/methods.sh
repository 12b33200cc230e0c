#!/usr/bin/env bash
# Ways of running the job side by side on the job bench's corpus, with the static engine that
# users get: the whole-file job (BREVONA_JOB_METHOD=whole) against the job's own default, first on
# two cores (taskset -c 0,1), then on all cores of the machine.
# Usage: bash bench/job/methods.sh [--quick|--default|--full] [--only TEXT[,TEXT...]]
#          [--cores LIST] [--part two|all|both] [--build DIR] [--base-ref REF] [--repeat]
#   --cores     the two cores of the first part (default 0,1), so that another bench can run beside it
#   --part      only the two-core part, only the all-core part, or both (default)
#   --build     the program's build folder (default build/bench-static)
#   --base-ref  the whole-file job of another commit (e.g. the last release) as the base, built
#               from that commit's files in build/bench-base-COMMIT; without it the base is this
#               program's whole-file job
#   --repeat    every job twice, to see whether it gives the same sizes (twice the time)
# The default mode takes about an hour on two cores; --full adds the 3- and 10-minute phone
# recordings, the 4K clip and the long cases, for several hours.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=quick
only=
cores=0,1
part=both
build=$root/build/bench-static
base_ref=
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --default) mode=default ;;
    --full) mode=full ;;
    --only) only=$2; shift ;;
    --cores) cores=$2; shift ;;
    --part) part=$2; shift ;;
    --build) build=$(realpath -m "$2"); shift ;;
    --base-ref) base_ref=$2; shift ;;
    --repeat) extra+=(--repeat) ;;
    *) echo "usage: $0 [--quick|--default|--full] [--only TEXT[,TEXT...]] [--cores LIST]" \
         "[--part two|all|both] [--build DIR] [--base-ref REF] [--repeat]" >&2; exit 2 ;;
  esac
  shift
done
case "$part" in
  two|all|both) ;;
  *) echo "--part takes two, all or both" >&2; exit 2 ;;
esac

for tool in ffmpeg ffprobe python3 taskset cmake ninja git gzip; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# build_program SOURCE DIR: the program built from SOURCE with the static engine (taken from the
# engine cache, built into it first when it has none).
build_program() {
  if [ ! -f "$2/build.ninja" ]; then
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_TESTS=OFF \
      -DBREVONA_BENCH=OFF -DBREVONA_WERROR=OFF -DBREVONA_ENGINE=static >/dev/null
  fi
  cmake --build "$2" --target brevona >/dev/null
}
build_program "$root" "$build"
program=$build/app/program/brevona
commit=$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- . ':!bench' || echo "+changes")
ways=(--way "whole=$program:whole" --way "default=$program")
note="program: commit $commit"
if [ -n "$base_ref" ]; then
  base_commit=$(git -C "$root" rev-parse --short "$base_ref^{commit}")
  base_dir=$root/build/bench-base-$base_commit
  if [ ! -f "$base_dir/src/CMakeLists.txt" ]; then
    mkdir -p "$base_dir/src"
    git -C "$root" archive "$base_commit" | tar -x -C "$base_dir/src"
  fi
  build_program "$base_dir/src" "$base_dir/build"
  ways=(--way "whole=$base_dir/build/app/program/brevona:whole" --way "default=$program")
  note="base (whole): commit $base_commit; default: commit $commit"
fi

# The plain encode runs with the engine the program holds.
engine=$(mktemp -d)
trap 'rm -rf "$engine"' EXIT
gzip -dc "$build/resources/engine/ffmpeg.gz" >"$engine/ffmpeg"
chmod 755 "$engine/ffmpeg"

mkdir -p "$here/corpus" "$here/results"
args=(--mode "$mode" --ffmpeg "$engine/ffmpeg" --cache "$here/corpus" --results "$here/results"
      --only "$only" --note "$note" "${ways[@]}" "${extra[@]}")
if [ "$part" != all ]; then taskset -c "$cores" python3 "$here/methods.py" "${args[@]}"; fi
if [ "$part" != two ]; then python3 "$here/methods.py" "${args[@]}"; fi
