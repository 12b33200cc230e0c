#!/bin/sh
# Times the windowed start-up of the real program under a virtual display: from the launch to the
# window being mapped, to the page's first call into the host, and to the page's first painted
# frame (the last two from the program's BREVONA_TRACE_STARTUP lines). Prints a table; "-" marks
# an event that did not happen (the page calls the host only once the user acts).
# Usage: bench/window/startup.sh <brevona program> [runs]     (needs xvfb-run, xdotool, python3)
set -eu
program=$1
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
close="$here/../../tests/window_app/close_window.py"

if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$0" "$@"
fi

now() { date +%s.%N; }
# Milliseconds from $1 to $2; "-" when $2 is empty (the event did not happen).
ms() {
  if [ -z "$2" ]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; fi
}

printf '%-4s %10s %12s %12s\n' run "mapped ms" "1st call ms" "1st paint ms"
i=1
while [ "$i" -le "$runs" ]; do
  tmp=$(mktemp -d)
  t0=$(now)
  TMPDIR=$tmp BREVONA_TRACE_STARTUP=1 "$program" 2>"$tmp.err" &
  pid=$!
  wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^Brevona$' | head -n 1)
  t1=$(now)
  n=0
  until grep -q '^brevona-trace first-paint ' "$tmp.err" || [ "$n" -ge 600 ]; do
    sleep 0.01
    n=$((n + 1))
  done
  call=$(awk '/^brevona-trace first-call / { print $3; exit }' "$tmp.err")
  paint=$(awk '/^brevona-trace first-paint / { print $3; exit }' "$tmp.err")
  printf '%-4s %10s %12s %12s\n' "$i" "$(ms "$t0" "$t1")" "$(ms "$t0" "$call")" "$(ms "$t0" "$paint")"
  python3 "$close" "$wid"
  wait "$pid" || true
  rm -rf "$tmp" "$tmp.err"
  i=$((i + 1))
done
