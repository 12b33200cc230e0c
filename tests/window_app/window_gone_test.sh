#!/bin/sh
# The real program with a job running, when its window goes without being asked to close: once
# destroyed by another client (`xdotool windowclose`, as some window managers and session ends
# do), once by the display server ending under it. Either way the job is cancelled and the
# program ends on its own, leaving no workspace, no job folder and no process behind.
# Usage (on a virtual display): window_gone_test.sh <brevona program>
# The second case runs its own Xvfb, so that ending it leaves the test's display alone.
set -eu
program=$1

tmp=$(mktemp -d)
err="$tmp.stderr"
pid=
xvfb=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -9 "$pid"; fi
  if [ -n "$xvfb" ] && kill -0 "$xvfb" 2>/dev/null; then kill "$xvfb"; fi
  rm -rf "$tmp" "$err"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; sed 's/^/  program: /' "$err" >&2 || true; exit 1; }

# A clip larger than the first preset's 24.5 MB, so that the job has something to do, and long
# enough that it is still encoding when its window goes.
src="$tmp/src"
mkdir "$src"
clip="$src/clip.avi"
ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=640x360:rate=25:duration=60 -c:v mjpeg \
  -q:v 2 "$clip" || fail "could not make a clip"
[ "$(stat -c %s "$clip")" -gt 26000000 ] || fail "the clip is too small: $(stat -c %s "$clip")"

# The processes below a process, children and theirs, from /proc (no procps needed).
descendants() {
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}
# A process's name, and its state letter (empty once it has been reaped).
name_of() { cat /proc/"$1"/comm 2>/dev/null || true; }
state_of() { sed 's/.*) //' /proc/"$1"/stat 2>/dev/null | cut -d' ' -f1; }

# Starts the program with the clip and its job: compress is clicked (where it lies in the page at
# 820x720) until a job folder and an encoder child are there.
start_job() { # start_job CASE
  : >"$err"
  TMPDIR=$tmp "$program" "$clip" 2>"$err" &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Brevona$' | head -n 1) ||
    fail "no window titled Brevona appeared ($1)"
  origin=$(xwininfo -id "$wid" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')
  set -- "$1" $origin
  i=0
  until [ -n "$(find "$tmp" -maxdepth 1 -name 'Brevona-job-*' -print -quit)" ] &&
    for kid in $(descendants "$pid"); do name_of "$kid"; done | grep -q '^ffmpeg$'; do
    i=$((i + 1))
    [ "$i" -le 120 ] || fail "no job started ($1)"
    kill -0 "$pid" 2>/dev/null || fail "the program ended early ($1)"
    xdotool mousemove $(($2 + 110)) $(($3 + 608)) click 1
    sleep 0.5
  done
  kids=$(descendants "$pid")
}

# The program ends by itself with status 0, and nothing of it is left.
expect_clean_end() { # expect_clean_end CASE
  from=$(date +%s%N)
  i=0
  while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -le 100 ] || fail "the program did not end within 10 s ($1)"
    sleep 0.1
  done
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "exit status $status ($1)"
  echo "$1: ended $((($(date +%s%N) - from) / 1000000)) ms after the window went"
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 -name 'Brevona-*')
  [ -z "$left" ] || fail "left behind ($1): $left"
  for kid in $kids; do
    state=$(state_of "$kid")
    if [ -n "$state" ] && [ "$state" != Z ]; then
      fail "process $kid ($(name_of "$kid")) is still running ($1)"
    fi
  done
  outputs=$(find "$src" -mindepth 1 ! -name clip.avi)
  [ -z "$outputs" ] || fail "a result was saved ($1): $outputs"
}

start_job "windowclose"
xdotool windowclose "$wid"
expect_clean_end "windowclose"

# A display server of its own, ended mid-job.
exec 3>"$tmp/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 2>/dev/null &
xvfb=$!
exec 3>&-
i=0
until [ -s "$tmp/display" ]; do
  i=$((i + 1))
  [ "$i" -le 100 ] || fail "the second Xvfb did not start"
  sleep 0.1
done
DISPLAY=:$(cat "$tmp/display")
export DISPLAY
rm "$tmp/display"
start_job "display lost"
kill "$xvfb"
wait "$xvfb" || true
xvfb=
expect_clean_end "display lost"

echo "ok: a window destroyed from outside and a lost display mid-job both end the program with" \
  "its job cancelled, no folder and no process left"
