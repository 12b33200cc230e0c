#!/usr/bin/env bash
# Ways of running the job side by side on the job bench's corpus, with the static engine that
# users get: the whole-file job (BREVONA_JOB_METHOD=whole) against the job's own default, first on
# two cores (taskset -c 0,1), then on all cores of the machine.
# Usage: bash bench/job/methods.sh [--quick|--default|--full] [--only TEXT[,TEXT...]]
#          [--cores LIST] [--part two|all|both] [--build DIR] [--ref REF] [--base-ref REF] [--repeat]
#   --cores     the two cores of the first part (default 0,1), so that another bench can run beside it
#   --part      only the two-core part, only the all-core part, or both (default)
#   --build     the program's build folder (default build/bench-static)
#   --ref       the default job of another commit (e.g. a branch under review), built from that
#               commit's files in build/bench-ref-COMMIT instead of this work tree
#   --base-ref  the whole-file job of another commit (e.g. the last release) as the base, built
#               from that commit's files in build/bench-base-COMMIT; without it the base is this
#               program's whole-file job
#   --repeat    every job but the base's twice, to see whether it gives the same sizes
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
ref=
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
    --ref) ref=$2; shift ;;
    --repeat) extra+=(--repeat) ;;
    *) echo "usage: $0 [--quick|--default|--full] [--only TEXT[,TEXT...]] [--cores LIST]" \
         "[--part two|all|both] [--build DIR] [--ref REF] [--base-ref REF] [--repeat]" >&2
    exit 2 ;;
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
  cmake --build "$2" --target brevona -j "${BREVONA_JOBS:-4}" >/dev/null
}
# from_commit REF: the program built from that commit's files; prints its build folder.
from_commit() {
  local commit dir
  commit=$(git -C "$root" rev-parse --short "$1^{commit}")
  dir=$root/build/bench-ref-$commit
  if [ ! -f "$dir/src/CMakeLists.txt" ]; then
    mkdir -p "$dir/src"
    git -C "$root" archive "$commit" | tar -x -C "$dir/src"
  fi
  build_program "$dir/src" "$dir/build"
  echo "$dir/build"
}
if [ -n "$ref" ]; then
  build=$(from_commit "$ref")
  commit=$(git -C "$root" rev-parse --short "$ref^{commit}")
else
  build_program "$root" "$build"
  commit=$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- . ':!bench' ||
    echo "+changes")
fi
program=$build/app/program/brevona
ways=(--way "whole=$program:whole" --way "default=$program")
note="program: commit $commit"
if [ -n "$base_ref" ]; then
  base=$(from_commit "$base_ref")
  ways=(--way "whole=$base/app/program/brevona:whole" --way "default=$program")
  note="base (whole): commit $(git -C "$root" rev-parse --short "$base_ref^{commit}"); default: commit $commit"
fi

# The plain encode runs with the engine the program holds.
engine=$(mktemp -d)
trap 'rm -rf "$engine"' EXIT
gzip -dc "$build/resources/engine/ffmpeg.gz" >"$engine/ffmpeg"
chmod 755 "$engine/ffmpeg"

mkdir -p "$here/corpus" "$here/results"
args=(--mode "$mode" --ffmpeg "$engine/ffmpeg" --cache "$here/corpus" --results "$here/results"
      --only "$only" --note "$note" --tag "$commit" "${ways[@]}" "${extra[@]}")
if [ "$part" != all ]; then taskset -c "$cores" python3 "$here/methods.py" "${args[@]}"; fi
if [ "$part" != two ]; then python3 "$here/methods.py" "${args[@]}"; fi
