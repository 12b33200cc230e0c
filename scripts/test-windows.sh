#!/usr/bin/env bash
# Builds the Windows program and its tests (scripts/build-windows.sh --tests) and runs the tests
# under Wine: the unit tests of the pure code and of the Windows units, the Windows engine's
# Media Foundation fallback, and the program end to end (tests/windows/program_test.sh).
# Usage: scripts/test-windows.sh [--quick]   (--quick: the unit tests only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
labels=()
case "${1:-}" in
  --quick) labels=(-L '^unit$') ;;
  "") ;;
  *) echo "usage: scripts/test-windows.sh [--quick]" >&2; exit 2 ;;
esac
jobs=${BREVONA_JOBS:-$(nproc)}

bash scripts/build-windows.sh --tests
# One Wine prefix for the build's tests, made before they start side by side.
export WINEPREFIX=$root/build/windows/wineprefix WINEDEBUG=-all
wine cmd /c exit 0 >/dev/null 2>&1 || true
status=0
ctest --test-dir build/windows --output-on-failure --no-tests=error -j "$jobs" --timeout 900 \
  "${labels[@]}" || status=$?
wineserver -k 2>/dev/null || true
exit "$status"
