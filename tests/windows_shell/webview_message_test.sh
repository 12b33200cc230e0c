#!/bin/sh
# The Windows program under Wine, which has no WebView2 runtime, on a virtual display: started
# without arguments it shows the WebView2 message in a box titled Brevona, ends with status 0
# once the box is closed and leaves no workspace. So it does when opened with a file, and with each
# stand-in loader beside it: one that fails at once, one that fails later, one without the
# loader's entry, and a damaged file.
# Usage (on a virtual display): webview_message_test.sh <brevona.exe> <folder of stand-in loaders> [screenshot]
set -eu
program=$1
loaders=$2
shot=${3:-}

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
# The user's temporary folder, where the workspace goes.
temp=$(winepath -u "$(wine cmd /c 'echo %TEMP%' 2>/dev/null | tr -d '\r')" 2>/dev/null)
mkdir -p "$temp"

# One start: the box appears, is closed with its button, the program ends with 0, nothing stays.
check() {
  case=$1
  dir="$tmp/${2:-$case}"
  shift
  [ "$#" -eq 0 ] || shift
  wine "$dir/brevona.exe" "$@" >"$tmp/out" 2>&1 &
  pid=$!
  wid=$(timeout 120 xdotool search --sync --onlyvisible --name '^Brevona$' | head -n 1) ||
    fail "$case: no box titled Brevona appeared"
  if [ -n "$shot" ] && [ "$case" = none ]; then
    sleep 1
    if command -v import >/dev/null 2>&1; then
      import -window root "$shot" || fail "no screenshot"
    elif command -v ffmpeg >/dev/null 2>&1; then
      ffmpeg -v error -y -f x11grab -i "$DISPLAY" -frames:v 1 "$shot" || fail "no screenshot"
    fi
  fi
  ls "$temp" | grep -q '^Brevona-' || fail "$case: no workspace while the box is shown"
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
  xdotool key --window "$wid" Return
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "$case: exit status $status"
  wineserver -w
  if ls "$temp" | grep -q '^Brevona-'; then fail "$case: a workspace was left: $(ls "$temp")"; fi
  echo "ok   $case"
}

setup() {
  mkdir "$tmp/$1"
  cp "$program" "$tmp/$1/brevona.exe"
}

setup none
check none
# Opened with a file, as Explorer's "Open with" does: the same message.
check with-file none 'C:\users\Public\Videos\clip.mp4'
for variant in fails-at-once fails-later without-entry; do
  setup "$variant"
  cp "$loaders/$variant/WebView2Loader.dll" "$tmp/$variant/WebView2Loader.dll"
  check "$variant"
done
setup damaged
printf 'MZ this is no library' >"$tmp/damaged/WebView2Loader.dll"
check damaged
echo "WebView2 message test passed"
