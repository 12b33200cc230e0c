#!/bin/sh
# The real program on a virtual display: a window titled Brevona of 820x720 with a minimum of
# 720x680 at 96 DPI, the page painted, and the workspace gone after the window is closed; then
# once more with a file on the command line, ended by each of SIGTERM, SIGINT and SIGHUP, which
# close the window as its close button does.
# Usage (on a virtual display): window_app_test.sh <brevona program> <screenshot file or "">
set -eu
program=$1
shot=${2:-}
here=$(cd "$(dirname "$0")" && pwd)

tmp=$(mktemp -d)
err="$tmp.stderr"
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; fi
  rm -rf "$tmp" "$err"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/  program: /' "$err" >&2 || true; exit 1; }

TMPDIR=$tmp BREVONA_TRACE_STARTUP=1 "$program" 2>"$err" &
pid=$!

wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Brevona$' | head -n 1) ||
  fail "no window titled Brevona appeared"
i=0
until grep -q '^brevona-trace first-paint ' "$err"; do
  i=$((i + 1))
  [ "$i" -le 600 ] || fail "the page never painted"
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.1
done

title=$(xprop -id "$wid" _NET_WM_NAME | sed -n 's/.*= "\(.*\)"$/\1/p')
[ "$title" = "Brevona" ] || fail "title is '$title'"
geometry=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
[ "$geometry" = "820x720" ] || fail "size is $geometry"
hints=$(xprop -id "$wid" WM_NORMAL_HINTS)
echo "$hints" | grep -q 'minimum size: 720 by 680' || fail "minimum size hint: $hints"

set -- "$tmp"/Brevona-*
[ "$#" -eq 1 ] && [ -d "$1" ] || fail "expected one workspace in the temporary folder, found: $*"
workspace=$1
[ -d "$workspace/view" ] || fail "the web view's data folder is not in the workspace"

if [ -n "$shot" ] && command -v import >/dev/null 2>&1; then
  sleep 1 # let the fonts settle
  import -window root "$shot"
fi

python3 "$here/close_window.py" "$wid"
i=0
while kill -0 "$pid" 2>/dev/null; do
  i=$((i + 1))
  [ "$i" -le 300 ] || fail "the program did not end after its window was closed"
  sleep 0.1
done
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -e "$workspace" ] || fail "the workspace $workspace is still there"

# A file on the command line, and a signal instead of the close button.
clip="$tmp/clip one.mp4"
ffmpeg -v error -nostdin -f lavfi -i testsrc=size=160x90:rate=10:duration=1 -c:v libx264 \
  -preset ultrafast "$clip" || fail "could not make a clip"
for sig in TERM INT HUP; do
  : >"$err"
  TMPDIR=$tmp BREVONA_TRACE_STARTUP=1 "$program" "$clip" 2>"$err" &
  pid=$!
  i=0
  until grep -q '^brevona-trace first-paint ' "$err"; do
    i=$((i + 1))
    [ "$i" -le 600 ] || fail "the page never painted (SIG$sig)"
    kill -0 "$pid" 2>/dev/null || fail "the program ended early (SIG$sig)"
    sleep 0.1
  done
  kill -s "$sig" "$pid"
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -le 100 ] || fail "the program did not end within 10 s of SIG$sig"
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "exit status $status after SIG$sig"
  set -- "$tmp"/Brevona-*
  [ ! -e "$1" ] || fail "SIG$sig left $* behind"
done
echo "ok: window Brevona $geometry, minimum 720x680, page painted, workspace removed; a file on" \
  "the command line, and SIGTERM, SIGINT and SIGHUP close the window cleanly"
