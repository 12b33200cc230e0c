#!/usr/bin/env bash
# The result check's cost beside the encode it checks: a clip is encoded as the job encodes (AV1
# with SVT-AV1 at a plan's preset, Opus, faststart), then read back as the check does (the video
# decoded to its end, the audio read packet by packet). Both run side by side in one go with the
# same ffmpeg; prints a table.
# Usage: bench/result_check/run.sh [FFMPEG] [SECONDS] [SIZE] [PRESET]
#   (default: ffmpeg on PATH, 20 s, 1280x720, preset 8)
set -euo pipefail
ffmpeg=${1:-ffmpeg}
seconds=${2:-20}
size=${3:-1280x720}
preset=${4:-8}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The source is made by the system's ffmpeg, which has the test sources (the shipped engine has not).
ffmpeg -v error -nostdin -f lavfi -i "testsrc2=size=$size:rate=30,noise=alls=10:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" -c:v mpeg4 -q:v 2 \
  -c:a pcm_s16le "$work/source.mkv"

ms() { date +%s%3N; }
start=$(ms)
"$ffmpeg" -v error -nostdin -i "$work/source.mkv" -c:v libsvtav1 -preset "$preset" -b:v 1500k \
  -c:a libopus -b:a 96k -movflags +faststart "$work/result.mp4" 2>/dev/null
encode=$(($(ms) - start))
start=$(ms)
"$ffmpeg" -nostdin -hide_banner -v error -xerror -i "$work/result.mp4" -map 0:v \
  -c:v wrapped_avframe -map '0:a?' -c:a copy -f framecrc - >/dev/null
check=$(($(ms) - start))

printf '%-28s %10s\n' "step ($size, ${seconds} s)" "ms"
printf '%-28s %10d\n' "encode (preset $preset)" "$encode"
printf '%-28s %10d\n' "result check (decode)" "$check"
awk -v c="$check" -v e="$encode" 'BEGIN { printf "%-28s %9.1f%%\n", "check / encode", 100 * c / e }'
