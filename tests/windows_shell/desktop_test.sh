#!/bin/sh
# The Windows desktop services under Wine on a virtual display: the system DPI scale at 96 and 144
# DPI, and the open-file dialog, titled as asked, giving the chosen file's full path in the
# program's form (a path with blanks) or none when cancelled. The path is typed into the dialog,
# so it is ASCII: a virtual keyboard types other letters unreliably (the conversions of non-ASCII
# paths are the channel test's).
# Usage (on a virtual display): desktop_test.sh <desktop_probe.exe>
set -eu
probe=$1

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wineboot -i >/dev/null 2>&1 || fail "wineboot could not make a prefix"
out="$tmp/out.txt"
wout=$(winepath -w "$out")

wine "$probe" "$wout" dpi || fail "dpi probe"
[ "$(cat "$out")" = "1.000000" ] || fail "scale at 96 DPI: $(cat "$out")"
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wine "$probe" "$wout" dpi || fail "dpi probe"
[ "$(cat "$out")" = "1.500000" ] || fail "scale at 144 DPI: $(cat "$out")"
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
echo "ok   dpi"

mkdir -p "$tmp/My videos"
video="$tmp/My videos/clip (25 MB).mp4"
printf 'not really a video' >"$video"
wvideo=$(winepath -w "$video")

# Opens the dialog, waits for it, then does `$@` to it.
dialog() {
  rm -f "$out"
  wine "$probe" "$wout" choose "Choose a video" &
  pid=$!
  wid=$(timeout 120 xdotool search --sync --onlyvisible --name '^Choose a video$' | head -n 1) ||
    fail "no dialog titled 'Choose a video'"
  sleep 1
  # No window manager gives it the focus.
  xdotool windowfocus --sync "$wid"
  sleep 0.5
  "$@"
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -le 600 ] || fail "the dialog did not close"
    sleep 0.1
  done
  wait "$pid" || fail "the probe failed"
  pid=
}

dialog sh -c 'xdotool type --delay 20 "$0" && xdotool key Return' "$wvideo"
expected="$(printf '%s' "$wvideo" | tr '\\' '/')|clip (25 MB).mp4"
[ "$(cat "$out")" = "$expected" ] || fail "chosen: '$(cat "$out")', not '$expected'"
echo "ok   choose"

dialog xdotool key Escape
[ "$(cat "$out")" = "none" ] || fail "cancelled: $(cat "$out")"
echo "ok   cancel"
echo "desktop test passed"
