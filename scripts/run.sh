#!/usr/bin/env bash
# Builds Brevona and runs it.
# Usage: scripts/run.sh [VIDEO]   shrink VIDEO, or a sample clip made here, to about a third of its
#                                 size in the test mode, and print the report
#        scripts/run.sh --window  open the window
# The program holds the static engine that users get (built once per machine into the engine
# cache, which takes minutes); BREVONA_ENGINE=system uses the system's ffmpeg instead, at once.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/lib/progress.sh

bash scripts/deps.sh

engine=${BREVONA_ENGINE:-static}
build=build/run
if [ "$engine" = static ]; then
  # A finished build of this very script is in the cache (each keeps copies of its scripts).
  cache=${BREVONA_ENGINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brevona/engine}
  built=0
  for d in "$cache"/*/; do
    [ -f "$d/complete" ] && cmp -s "$d/build-engine.sh" resources/engine/static/build-engine.sh &&
      cmp -s "$d/engine-common.sh" resources/engine/static/engine-common.sh && built=1
  done
  if [ "$built" -eq 0 ]; then
    echo "Building the static engine once for this machine: ffmpeg 7.1, SVT-AV1 2.3, dav1d 1.5 and"
    echo "Opus 1.5 from Debian's source packages, into $cache."
    echo "This takes about 2 minutes on 15 cores and about 6 on 2; later runs reuse it."
    echo "(BREVONA_ENGINE=system scripts/run.sh uses the system's ffmpeg instead, without this step.)"
  fi
  start=$(date +%s)
  # Built here rather than inside cmake's configure step, so that a line every 15 s, with the
  # build log's last one, shows it is working; cmake then finds the engine in the cache.
  engine_log_tail() {
    local newest
    newest=$(ls -td "$cache"/.build.*/ 2>/dev/null | head -n 1)
    [ -z "$newest" ] || tail -n 1 "$newest/build.log" 2>/dev/null
  }
  [ "$built" -eq 1 ] ||
    with_heartbeat "static engine" 15 engine_log_tail bash resources/engine/static/build-engine.sh
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_TESTS=OFF -DBREVONA_BENCH=OFF \
  -DBREVONA_ENGINE="$engine"
if [ "$engine" = static ] && [ "$built" -eq 0 ]; then
  echo "The static engine was built in $(( ($(date +%s) - start) / 60 )) min $(( ($(date +%s) - start) % 60 )) s."
fi
cmake --build "$build" --target brevona
program="$root/$build/app/program/brevona"

if [ "${1:-}" = "--window" ]; then
  exec "$program"
fi

if [ $# -gt 0 ]; then
  source=$1
  [ -f "$source" ] || { echo "run.sh: $source is not a file" >&2; exit 1; }
else
  # Twenty seconds of 720p with moving pictures, camera-like grain and a tone: not trivially
  # compressible, so the shrink is real work.
  mkdir -p "$build/sample"
  source="$build/sample/sample.mp4"
  if [ ! -s "$source" ]; then
    echo "Making the sample clip $source ..."
    ffmpeg -v error -nostdin -y \
      -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=20,noise=alls=8:allf=t" \
      -f lavfi -i "sine=frequency=330:sample_rate=48000:duration=20" \
      -c:v libx264 -preset veryfast -crf 24 -pix_fmt yuv420p -c:a aac -b:a 160k -shortest \
      "$source.part.mp4"
    mv "$source.part.mp4" "$source"
  fi
fi

bytes=$(stat -c %s "$source")
mb=$(LC_ALL=C awk -v b="$bytes" 'BEGIN { printf "%.2f", b / 3 / 1048576 }')
out="$root/$build/out"
echo "Shrinking $source ($bytes bytes) to $mb MB into $out ..."
echo "(every attempt encodes the whole video, and there may be up to eight: this can take minutes)"
report="$out/Brevona_test_report.txt"
rm -f "$report"
# The job's progress lines as the report receives them, and a line at least every 15 s.
"$program" --test "$source" "$mb" "$out" &
job=$!
trap 'kill "$job" 2>/dev/null; exit 130' INT TERM
follow_progress "$report" "$job"
status=0
wait "$job" || status=$?
trap - INT TERM
echo
cat "$report"
exit "$status"
