#!/usr/bin/env bash
# The helpers that keep scripts/run.sh from going silent: a line while a long step runs (with the
# detail it is given) and the job's progress lines while the test mode writes them. Each waits for
# the output it expects, never for a time.
set -euo pipefail
. "$1/scripts/lib/progress.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
# wait_for FILE TEXT: until FILE holds TEXT (at most a minute, then a failure).
wait_for() {
  local i
  for i in $(seq 600); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "FAIL: never saw \"$2\" in:" >&2
  cat "$1" >&2
  failed=1
  return 1
}

# A step that runs until it is let go, then fails with 3: lines while it runs, its status after.
step() {
  until [ -f "$dir/go" ]; do sleep 0.1; done
  return 3
}
detail() { echo "CC libavcodec/a.o"; }
(status=0; with_heartbeat "engine" 1 detail step >"$dir/beat" || status=$?; echo "status $status" >>"$dir/beat") &
wait_for "$dir/beat" "engine: still running after 0 min " &&
  wait_for "$dir/beat" ": CC libavcodec/a.o"
touch "$dir/go"
wait
wait_for "$dir/beat" "status 3"

# The test mode's report, written while the job runs: its progress lines appear as they come.
report="$dir/report.txt"
job() {
  printf 'Brevona 1.0.0 test\nsource: x\nrun: ffmpeg -i x\n' >"$report"
  echo "progress 10 % Encoding (1280×720) …" >>"$report"
  until [ -f "$dir/more" ]; do sleep 0.1; done
  echo "progress 20 % Size correction 1: encoding …" >>"$report"
  until [ -f "$dir/end" ]; do sleep 0.1; done
}
job &
pid=$!
follow_progress "$report" "$pid" >"$dir/follow" &
follower=$!
wait_for "$dir/follow" "  10 % Encoding (1280×720) …" && touch "$dir/more"
wait_for "$dir/follow" "  20 % Size correction 1: encoding …" && touch "$dir/end"
wait "$follower"
[ "$(grep -c ' % ' "$dir/follow")" -eq 2 ] || { echo "FAIL: each line once:" >&2; cat "$dir/follow" >&2; failed=1; }
if ! grep -q 'run: ffmpeg' "$dir/follow"; then :; else echo "FAIL: only progress lines" >&2; failed=1; fi

[ "$failed" -eq 0 ] && echo "progress helpers: ok"
exit "$failed"
