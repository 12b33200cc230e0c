#!/usr/bin/env bash
# Renders the window icon from its drawing. Needs rsvg-convert (Debian: librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert --width 256 --height 256 --format png --output brevona.png brevona.svg
