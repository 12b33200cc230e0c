#!/usr/bin/env bash
# Usage: make-ico.sh <image.png> <out.ico>
# An icon file holding one 256x256 image of 32 bits per pixel in PNG form, as Windows takes it
# since Vista: the 6-byte header, one 16-byte entry (0 for 256 in width and height), the PNG.
set -euo pipefail
png=$1
out=$2
size=$(stat -c %s "$png")
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
{
  printf '\x00\x00\x01\x00\x01\x00'          # reserved, type 1 (icon), one image
  printf '\x00\x00\x00\x00\x01\x00\x20\x00'  # 256x256, no palette, 1 plane, 32 bits per pixel
  le32 "$size"
  le32 22                                     # the image follows the header and the entry
  cat "$png"
} >"$out.tmp"
mv "$out.tmp" "$out"
