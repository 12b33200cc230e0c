#!/usr/bin/env bash
# Builds Brevona and runs its tests. The build folder is kept, so a later run configures and builds
# only what changed (CI starts from a fresh clone and so builds everything).
# Usage: scripts/test.sh [--sanitize | --tsan | --quick]
#   --sanitize  build and test with AddressSanitizer and UndefinedBehaviorSanitizer (build/asan)
#   --tsan      build the tests of the threaded parts (controller, process runner, job) with
#               ThreadSanitizer and run their unit tests (build/tsan)
#   --quick     run only the tests labelled unit (no real engine, window or page), in build/test
# BREVONA_WERROR=ON in the environment turns compiler warnings into errors (CI does that; a build
# folder keeps the setting until it is given again);
# BREVONA_JOBS sets the number of parallel build and test jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=build/test
sanitize=OFF
tsan=OFF
labels=()
targets=()
extra=()
case "${1:-}" in
  # The benchmarks have no tests: a sanitizer build of them would only take time. The window and
  # the page are tested by the plain run; here they would only be built and run a second time.
  --sanitize)
    build=build/asan; sanitize=ON; extra=(-DBREVONA_BENCH=OFF -DBREVONA_GUI=OFF)
    labels=(-LE '^page$') ;;
  --tsan)
    # Only these programs are built, so the unit label picks their tests (and the metadata check;
    # the WebView2 shell's script test needs its small printer).
    build=build/tsan; tsan=ON; labels=(-L '^unit$')
    targets=(--target controller_tests process_tests job_tests print_shell_scripts) ;;
  --quick) labels=(-L '^unit$') ;;
  "") ;;
  *) echo "usage: scripts/test.sh [--sanitize | --tsan | --quick]" >&2; exit 2 ;;
esac
jobs=${BREVONA_JOBS:-$(nproc)}

bash scripts/deps.sh

# The warnings setting is passed only when given, so that a run without it reuses a folder built
# with it instead of rebuilding everything.
werror=()
[ -z "${BREVONA_WERROR:-}" ] || werror=(-DBREVONA_WERROR="$BREVONA_WERROR")
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBREVONA_SANITIZE="$sanitize" -DBREVONA_TSAN="$tsan" "${werror[@]}" "${extra[@]}"
cmake --build "$build" -j "$jobs" "${targets[@]}"

# Every test carries one of the labels the quick loop and CI choose by (a build of a few targets
# lists the others as not built).
unlabelled=$(ctest --test-dir "$build" -N -LE '^(unit|real-engine|window|page)$' |
  sed -n 's/^ *Test *#[0-9]*: //p')
if [ "${#targets[@]}" -gt 0 ]; then
  unlabelled=$(grep -v '_NOT_BUILT$' <<<"$unlabelled" || true)
fi
if [ -n "$unlabelled" ]; then
  echo "test.sh: tests without a label (unit, real-engine, window or page):" >&2
  echo "$unlabelled" >&2
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs" --timeout 600 "${labels[@]}"
