#!/bin/sh
# Runs a command on a virtual display of its own. Xvfb chooses a free display itself and says which
# (-displayfd), so tests that start at the same moment never race for one display number and end up
# on another test's display, as xvfb-run -a lets them.
# Usage: virtual_display.sh <width>x<height>x<depth> <command> [arguments...]
set -eu
screen=$1
shift
dir=$(mktemp -d)
xpid=
cleanup() {
  if [ -n "$xpid" ]; then
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

Xvfb -displayfd 3 -screen 0 "$screen" -dpi 96 -nolisten tcp -noreset 3>"$dir/display" \
  2>"$dir/xvfb.log" &
xpid=$!
i=0
until [ -s "$dir/display" ] && grep -q '^[0-9][0-9]*$' "$dir/display"; do
  i=$((i + 1))
  if [ "$i" -gt 300 ] || ! kill -0 "$xpid" 2>/dev/null; then
    echo "virtual_display.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(cat "$dir/display")
export DISPLAY
status=0
"$@" || status=$?
exit "$status"
