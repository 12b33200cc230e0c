#!/usr/bin/env bash
# Screenshots of the real window at its smallest size (720x680 at 96 DPI) in some languages, under
# a virtual display, to look at the layout and the fonts by eye. The language is changed the way
# a keyboard user does it (Tab to the language button, Enter, arrow keys, Enter).
# Usage: scripts/window-shots.sh PROGRAM OUTDIR [LANG ...]   (default: pt fr tr ja ar pl)
# Needs xvfb-run, xdotool and ffmpeg (its x11grab input takes the picture).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
out=$(mkdir -p "$2" && cd "$2" && pwd)
shift 2
langs=("$@")
[ "${#langs[@]}" -gt 0 ] || langs=(pt fr tr ja ar pl)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" bash -s "$tmp" "$program" "$out" \
  "$here/../tests/window_app/close_window.py" "${langs[@]}" <<'INNER'
set -euo pipefail
tmp=$1 program=$2 out=$3 closer=$4
shift 4
order=(en de nl zh pt fr es it ja pl tr ar) # the menu's order
index() { local i; for i in "${!order[@]}"; do if [ "${order[$i]}" = "$1" ]; then echo "$i"; fi; done; }
# Its standard input is not this script, which bash reads from there.
TMPDIR=$tmp "$program" 2>"$tmp/stderr" </dev/null & pid=$!
win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Brevona$' | head -n 1)
xdotool windowmove "$win" 0 0 windowsize "$win" 720 680
sleep 3 # the page, its fonts and the new size
xdotool mousemove 1200 1000 windowfocus --sync "$win"
xdotool key Tab # the language button
at=0
for lang in "$@"; do
  want=$(index "$lang")
  [ -n "$want" ] || { echo "unknown language $lang" >&2; continue; }
  xdotool key Return
  sleep 0.3
  steps=$((want - at))
  key=Down
  if [ "$steps" -lt 0 ]; then key=Up; steps=$((-steps)); fi
  for _ in $(seq 1 "$steps"); do xdotool key "$key"; done
  xdotool key Return
  at=$want
  sleep 1
  geometry=$(xwininfo -id "$win" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
  ffmpeg -nostdin -loglevel error -y -f x11grab -video_size "$geometry" -i "$DISPLAY+0,0" -frames:v 1 \
    "$out/window-$lang-$geometry.png"
  echo "$out/window-$lang-$geometry.png"
done
python3 "$closer" "$win"
wait "$pid"
INNER
