#!/usr/bin/env bash
# Encoder benches with the engine users get: the static engine's ffmpeg, as the program built with
# it holds it, on clips of the job bench's corpus with the job's own plans.
# Usage: bash bench/encoder/run.sh lp|segments|twopass [--cases NAME,...] [OPTIONS]
#   lp        which levels of SVT-AV1's parallelism give the same bytes for the same command, on
#             two cores and on eight (--levels 1,2,3,4,default --cores "0,1;4-11" --runs 3
#             --seconds 5)
#   segments  the SSIM that segments of 1, 2, 4 and 5 s cost at equal size against one whole
#             encode (--lengths 1,2,4,5 --lp 1 --cores 0,1 --seconds 10)
#   twopass   SVT-AV1's own two passes against one pass (--lp 1 --cores 0,1 --seconds 60); builds
#             SVT-AV1's program from the engine's own source in a temporary folder
# Tables go to bench/job/results/{lp,segments,twopass}.txt as well.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
what=${1:-}
shift || true
case "$what" in
  lp) cases=k3b-interlaced-0.25MB,cam-720p30-stereo-5s-1.0MB,dark-1080p24-mono-5s-0.25MB,phone-1080p30-stereo-20s-8.0MB,phone-2160p30-stereo-30s-20.0MB ;;
  segments) cases=balle-anamorphic-0.5MB,k3b-interlaced-0.25MB,cam-720p30-stereo-5s-1.0MB,cuts-360p50-stereo-6s-gen,dark-1080p24-mono-5s-0.25MB,screen-1080p60-none-6s-gen,phone-1080p30-stereo-20s-8.0MB ;;
  twopass) cases=balle-anamorphic-0.5MB,phone-1080p30-stereo-20s-8.0MB,phone-1080p30-stereo-60s-10.0MB,wanna-3min-0.75MB ;;
  *) echo "usage: $0 lp|segments|twopass [--cases NAME,...] [OPTIONS]" >&2; exit 2 ;;
esac
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --cases) cases=$2; shift ;;
    --*) extra+=("$1" "$2"); shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
for tool in ffmpeg ffprobe python3 taskset cmake ninja gzip; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

build=$root/build/bench-static
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_TESTS=OFF \
    -DBREVONA_BENCH=OFF -DBREVONA_WERROR=OFF -DBREVONA_ENGINE=static >/dev/null
fi
cmake --build "$build" --target brevona >/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gzip -dc "$build/resources/engine/ffmpeg.gz" >"$tmp/ffmpeg"
chmod 755 "$tmp/ffmpeg"

if [ "$what" = twopass ]; then
  # SVT-AV1's own program from the very source the engine was built from (not part of the
  # product): the engine cache keeps the source tarballs beside the engine.
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/brevona/engine
  tarball=$(ls "$cache"/*/source/svt-av1_*.orig.tar.* 2>/dev/null | head -n 1 || true)
  [ -n "$tarball" ] || { echo "no SVT-AV1 source in $cache (build the static engine first)" >&2; exit 1; }
  mkdir "$tmp/svt"
  tar -xf "$tarball" -C "$tmp/svt" --strip-components=1
  cmake -S "$tmp/svt" -B "$tmp/svt-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_APPS=ON -DBUILD_DEC=OFF -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$tmp/svt-build" -j 4 >/dev/null
  extra+=(--svt "$(find "$tmp/svt" -name SvtAv1EncApp -type f | head -n 1)")
fi

mkdir -p "$root/bench/job/corpus" "$root/bench/job/results"
python3 "$here/$what.py" --program "$build/app/program/brevona" --ffmpeg "$tmp/ffmpeg" \
  --cache "$root/bench/job/corpus" --cases "$cases" --out "$root/bench/job/results/$what.txt" \
  "${extra[@]}"
