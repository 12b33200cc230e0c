#!/usr/bin/env bash
# Cross-builds the Windows program with MinGW-w64 on Debian 12: build/windows/brevona.exe (the GUI
# program) and brevona-cli.exe (its console twin), static, with the Windows engine embedded.
# Usage: scripts/build-windows.sh [--tests]   (--tests: also the unit tests, run under Wine by
#        scripts/test-windows.sh)
# The engine: BREVONA_WINDOWS_ENGINE names a folder holding bin/ffmpeg.exe and bin/ffprobe.exe;
# without it, the Windows engine's build script (resources/engine/windows) makes or reuses its
# cached build. BREVONA_JOBS sets the number of parallel jobs; BREVONA_WERROR=ON makes warnings
# errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

tests=OFF
case "${1:-}" in
  --tests) tests=ON ;;
  "") ;;
  *) echo "usage: scripts/build-windows.sh [--tests]" >&2; exit 2 ;;
esac
jobs=${BREVONA_JOBS:-$(nproc)}

bash scripts/deps.sh --windows

engine=${BREVONA_WINDOWS_ENGINE:-}
if [ -z "$engine" ] && [ -f resources/engine/windows/build-engine.sh ]; then
  # Built once per machine into its cache; later runs find it there at once.
  result=$(mktemp)
  trap 'rm -f "$result"' EXIT
  bash resources/engine/windows/build-engine.sh --result "$result"
  engine=$(head -n 1 "$result")
fi
if [ -z "$engine" ] || [ ! -f "$engine/bin/ffmpeg.exe" ] || [ ! -f "$engine/bin/ffprobe.exe" ]; then
  echo "build-windows.sh: no Windows engine (set BREVONA_WINDOWS_ENGINE to a folder with bin/ffmpeg.exe and bin/ffprobe.exe)" >&2
  exit 1
fi

werror=()
[ -z "${BREVONA_WERROR:-}" ] || werror=(-DBREVONA_WERROR="$BREVONA_WERROR")
cmake -S . -B build/windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release \
  -DBREVONA_TESTS="$tests" \
  -DBREVONA_FFMPEG="$engine/bin/ffmpeg.exe" \
  -DBREVONA_FFPROBE="$engine/bin/ffprobe.exe" \
  "${werror[@]}"
cmake --build build/windows -j "$jobs"
echo "Built $root/build/windows/brevona.exe and brevona-cli.exe"
