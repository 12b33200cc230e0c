#!/usr/bin/env bash
# Builds the program with the static engine (built once per machine, or taken from the engine
# cache) and checks it end to end: the embedded programs are static, LGPL and have the encoders
# the command lines use; a test-mode job shrinks a clip below its target into AV1 and Opus at the
# planned size; the result shrinks again, which needs an AV1 source to be read; an H.264 plan
# fails with the engine's own message.
# Usage: scripts/static-engine-check.sh [BUILD_DIR]   (default: build/static)
# The program is built as for the package (Release); BREVONA_WERROR=ON in the environment turns its
# warnings into errors (CI does that: the optimiser of a release build warns where others do not).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/static}
cd "$root"

bash scripts/deps.sh

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_ENGINE=static \
  -DBREVONA_TESTS=OFF -DBREVONA_BENCH=OFF -DBREVONA_WERROR="${BREVONA_WERROR:-OFF}"
cmake --build "$build" --target brevona -j "$(nproc)"
program="$build/app/program/brevona"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0
check() { # check NAME COMMAND...: one check, its output shown when it fails
  local name=$1
  shift
  if "$@" >"$work/out" 2>&1; then
    echo "PASS: $name"
    passed=$((passed + 1))
  else
    echo "FAIL: $name"
    sed 's/^/    /' "$work/out" | tail -n 40
    failed=$((failed + 1))
  fi
}

# The programs exactly as the image holds them.
mkdir "$work/engine"
for p in ffmpeg ffprobe; do
  gzip -dc "$build/resources/engine/$p.gz" >"$work/engine/$p"
  chmod 755 "$work/engine/$p"
done
ffmpeg="$work/engine/ffmpeg"
ffprobe="$work/engine/ffprobe"

static_linked() { for p in "$ffmpeg" "$ffprobe"; do file -b "$p" | tee /dev/stderr | grep -q 'statically linked'; done; }
no_gpl() {
  "$ffmpeg" -hide_banner -version | tee /dev/stderr | grep -q '^configuration: ' &&
    ! "$ffmpeg" -hide_banner -version | grep -q -- '--enable-gpl'
}
encoders() {
  local list
  list=$("$ffmpeg" -hide_banner -encoders)
  grep -E ' (libsvtav1|libopus) ' <<<"$list" >&2
  grep -qE '^ V[A-Z.]{5} libsvtav1 ' <<<"$list" && grep -qE '^ A[A-Z.]{5} libopus ' <<<"$list"
}
check "both engine programs are statically linked" static_linked
check "ffmpeg -version shows an LGPL configuration (no --enable-gpl)" no_gpl
check "ffmpeg -encoders lists libsvtav1 and libopus" encoders

# A job in the test mode, as a user would run it; prints the result file on success.
# job SOURCE TARGET_MB LABEL
job() {
  local src=$1 target=$2 out="$work/$3"
  mkdir -p "$work/tmp-$3"
  TMPDIR="$work/tmp-$3" env -u DISPLAY -u WAYLAND_DISPLAY "$program" --test "$src" "$target" "$out" >&2
  local last
  last=$(tail -n 1 "$out/Brevona_test_report.txt")
  echo "$last" >&2
  [[ $last =~ ^RESULT:\ OK\ (.*)\ size=([0-9]+)\ bytes\ \([0-9.]+\ MB\)\ ([0-9]+)x([0-9]+)\  ]] || return 1
  local path=${BASH_REMATCH[1]} size=${BASH_REMATCH[2]} w=${BASH_REMATCH[3]} h=${BASH_REMATCH[4]}
  local limit
  limit=$(awk -v t="${target/,/.}" 'BEGIN { printf "%d", t * 1048576 }')
  [ "$(stat -c %s "$path")" -eq "$size" ] && [ "$size" -le "$limit" ] || return 1
  [ -z "$(ls -A "$work/tmp-$3")" ] || { echo "the job left files in its temporary folder" >&2; return 1; }
  # It plays: the streams read back, and the video decodes in full, at the planned size.
  local streams
  streams=$("$ffprobe" -v error -count_frames -show_entries stream=codec_type,codec_name,width,height,nb_read_frames \
    -of compact=p=0 "$path")
  echo "$streams" >&2
  grep -qE "^codec_name=av1\|codec_type=video\|width=$w\|height=$h\|nb_read_frames=[1-9]" <<<"$streams" &&
    grep -q '^codec_name=opus|codec_type=audio' <<<"$streams" || return 1
  echo "$path" >"$work/$3.result"
}

# A second of a zooming fractal with a tone, made by the system's engine, nearly lossless so that
# it is several times the target.
/usr/bin/ffmpeg -v error -nostdin -f lavfi -i "mandelbrot=size=320x180:rate=25,trim=duration=1,format=yuv420p" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -c:v libx264 -preset ultrafast -crf 4 \
  -c:a aac -b:a 128k -shortest "$work/clip.mp4"
# The releases the engine is built from: SVT-AV1 names its version when it starts an encode, and
# libopus's version text is built into the program.
releases() {
  SVT_LOG=3 "$ffmpeg" -hide_banner -nostdin -loglevel error -i "$work/clip.mp4" -t 0.2 -an \
    -c:v libsvtav1 -preset 12 -y "$work/svt.mp4" 2>"$work/svt" || { cat "$work/svt" >&2; return 1; }
  grep -m1 'SVT-AV1 Encoder Lib' "$work/svt" >&2
  grep -aoE -m1 'libopus 1\.[0-9.]+' "$ffmpeg" >&2
  grep -q 'SVT-AV1 Encoder Lib v2\.3\.' "$work/svt" && grep -aqE 'libopus 1\.5\.[0-9]' "$ffmpeg"
}
check "the engine holds SVT-AV1 2.3 and libopus 1.5" releases
check "a test-mode job shrinks an H.264 clip into AV1 and Opus below 0.12 MB" job "$work/clip.mp4" 0,12 first
if [ -f "$work/first.result" ]; then
  check "an AV1 source is read: the result shrinks again below 0.06 MB" job "$(cat "$work/first.result")" 0,06 second
fi

# The segmented job: the frame list, segments (12 s make six of 2 s, or more of 1 s where more
# cores take them, each with a key frame of its own), the last one padded to its frame count, the
# join and the mux, all with this engine.
/usr/bin/ffmpeg -v error -nostdin -f lavfi -i "mandelbrot=size=320x180:rate=25,trim=duration=12,format=yuv420p" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=12" -c:v libx264 -preset ultrafast -crf 4 \
  -c:a aac -b:a 128k -shortest "$work/long.mp4"
segmented_job() {
  local BREVONA_JOB_METHOD=segmented
  export BREVONA_JOB_METHOD
  job "$@" || return 1
  grep -E '^round [0-9]+:' "$work/$3/Brevona_test_report.txt" >&2
  local n
  n=$(sed -nE 's/^round 1: ([0-9]+) of \1 segments encoded.*/\1/p' "$work/$3/Brevona_test_report.txt")
  [ -n "$n" ] && [ "$n" -ge 6 ] && [ "$n" -le 12 ]
}
check "the segmented job shrinks a 12 s clip in six to twelve segments below 0.5 MB" segmented_job "$work/long.mp4" 0,5 segmented

# Without GPL encoders there is no H.264 or H.265: the engine says so itself.
unknown_encoder() {
  local e
  for e in libx264 libx265; do
    ! "$ffmpeg" -hide_banner -nostdin -loglevel error -i "$work/clip.mp4" -t 0.1 -c:v "$e" -an \
      -y "$work/h26x.mp4" 2>"$work/err" || return 1
    cat "$work/err" >&2
    grep -q "Unknown encoder '$e'" "$work/err" || return 1
  done
}
check "H.264 and H.265 plans fail with the engine's \"Unknown encoder\"" unknown_encoder

# A machine whose apt sources cannot give the source packages: the configure stops with a message
# that says so, and nothing is left in the cache.
no_sources() {
  mkdir -p "$work/apt/sources.list.d" "$work/cache"
  echo "deb file:$work/no-archive bookworm main" >"$work/apt/sources.list"
  ! BREVONA_ENGINE_APT_ETC="$work/apt" cmake -S "$root" -B "$work/cfg" -G Ninja \
    -DBREVONA_ENGINE=static -DBREVONA_ENGINE_CACHE="$work/cache" -DBREVONA_TESTS=OFF \
    -DBREVONA_BENCH=OFF >"$work/cfg.log" 2>&1 || return 1
  grep -E 'static engine|deb-src' "$work/cfg.log" >&2
  grep -q 'the source package lists cannot be read' "$work/cfg.log" &&
    grep -q 'BREVONA_ENGINE=system builds' "$work/cfg.log" &&
    [ -z "$(find "$work/cache" -mindepth 1 ! -name .lock)" ]
}
check "without Debian's source packages the static configure fails clearly and caches nothing" no_sources

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
