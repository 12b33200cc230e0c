#!/usr/bin/env bash
# Builds Brevona from scratch and runs every test.
# Usage: scripts/test.sh [--sanitize]
#   --sanitize  build and test with AddressSanitizer and UndefinedBehaviorSanitizer
# BREVONA_WERROR=ON in the environment turns compiler warnings into errors (CI does that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/deps.sh

build=build/test
sanitize=OFF
if [ "${1:-}" = "--sanitize" ]; then
  build=build/asan
  sanitize=ON
fi
rm -rf "$build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBREVONA_SANITIZE="$sanitize" -DBREVONA_WERROR="${BREVONA_WERROR:-OFF}"
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 600
