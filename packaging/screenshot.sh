#!/usr/bin/env bash
# Makes packaging/screenshots/brevona-window.png from the real window under a virtual display; the
# AppStream metadata points to it under the maker's web address.
# Usage: packaging/screenshot.sh PROGRAM   (needs xvfb-run, xdotool and ImageMagick's import)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" bash -c '
  set -euo pipefail
  TMPDIR="$1" "$2" & pid=$!
  win=$(timeout 60 xdotool search --sync --onlyvisible --name "^Brevona$" | head -n 1)
  sleep 3 # the page and its fonts
  import -window "$win" "$3"
  python3 "$4" "$win"
  wait "$pid"' _ "$tmp" "$program" "$here/screenshots/brevona-window.png" \
  "$here/../tests/window_app/close_window.py"
