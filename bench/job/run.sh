#!/usr/bin/env bash
# Job bench: the size-targeting job against x264 two-pass and one uncorrected SVT-AV1 pass on a
# clip corpus made or fetched here, with the static engine that users get (its ffmpeg also makes
# the plain encode and the uncorrected pass). Runs pinned to two cores so the figures are a 2-core
# machine's.
# Usage: bash bench/job/run.sh [--quick|--full] [--cores LIST] [--only TEXT] [--engines]
#   --engines  the job with the system engine and with the static one side by side (each case's
#              job runs with both programs, one after the other), without the two peers
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=default
cores=0,1
only=
engines=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) mode=quick ;;
    --full) mode=full ;;
    --cores) cores=$2; shift ;;
    --only) only=$2; shift ;;
    --engines) engines=1 ;;
    *) echo "usage: $0 [--quick|--full] [--cores LIST] [--only TEXT] [--engines]" >&2; exit 2 ;;
  esac
  shift
done

for tool in ffmpeg ffprobe python3 taskset cmake ninja; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# build_program DIR ENGINE: builds the program with that engine (the static one from the engine
# cache, built first when the cache has none) and prints its path.
build_program() {
  if [ ! -f "$1/build.ninja" ]; then
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_TESTS=OFF \
      -DBREVONA_BENCH=OFF -DBREVONA_WERROR=OFF -DBREVONA_ENGINE="$2" >/dev/null
  fi
  cmake --build "$1" --target brevona -j "${BREVONA_JOBS:-4}" >/dev/null
  echo "$1/app/program/brevona"
}
# The engine users get, the static one; --engines puts the system's first and the static second.
program=$(build_program "$root/build/bench-static" static)
extra=()
if [ "$engines" -eq 1 ]; then
  program=$(build_program "$root/build/bench" system)
  extra=(--program2 "$(build_program "$root/build/bench-static" static)" --no-peers
    --engines "system $(ffmpeg -version | sed -n '1s/^ffmpeg version \([^ ]*\).*/\1/p') / static")
fi

# The plain encode and the uncorrected pass run with the engine the (first) program holds.
engine=$(mktemp -d)
trap 'rm -rf "$engine"' EXIT
if [ "$engines" -eq 1 ]; then
  ln -s "$(command -v ffmpeg)" "$engine/ffmpeg"
else
  gzip -dc "$root/build/bench-static/resources/engine/ffmpeg.gz" >"$engine/ffmpeg"
  chmod 755 "$engine/ffmpeg"
fi

mkdir -p "$here/corpus" "$here/results"
taskset -c "$cores" python3 "$here/bench.py" --mode "$mode" --program "$program" --ffmpeg "$engine/ffmpeg" \
  --cache "$here/corpus" --results "$here/results" --only "$only" "${extra[@]}"
