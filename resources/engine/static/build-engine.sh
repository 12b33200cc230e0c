#!/usr/bin/env bash
# Builds the engine that the program image holds in package and release builds: ffmpeg and
# ffprobe, statically linked, LGPL (no GPL part), from Debian 13's source packages of ffmpeg 7.1,
# svt-av1 2.3 (AV1 encoding), dav1d 1.5 (AV1 decoding) and opus 1.5, with Debian's static zlib.
#
# Usage: build-engine.sh [--cache DIR] [--result FILE]
#   --cache   where finished builds are kept (default: $BREVONA_ENGINE_CACHE, else
#             ${XDG_CACHE_HOME:-$HOME/.cache}/brevona/engine)
#   --result  a file that receives the folder of the finished build (it holds bin/ffmpeg,
#             bin/ffprobe, engine.txt, the source packages and copies of this script and
#             engine-common.sh)
#
# A build is kept under a name made from the source package versions, the configure line, the
# static libraries linked in and the hashes of this script and of engine-common.sh (beside it,
# shared with the Windows engine's build), so a later run with the same inputs reuses it. A build
# happens in a private folder and is moved into the cache in one rename only when both programs
# are complete and verified: a failed or interrupted run never leaves an engine behind.
#
# The source packages come through apt with a private configuration in a temporary folder, whose
# deb-src entries for Debian 13 are derived from this machine's own Debian "deb" entries; the
# system's apt settings stay untouched (an earlier build's copies are taken instead when their
# checksums match). Every file is checked against the SHA-256 that engine-common.sh holds for it.
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
common=$(dirname "$script")/engine-common.sh
# The apt settings whose "deb" entries give the deb-src entries (another folder only for tests).
apt_etc=${BREVONA_ENGINE_APT_ETC:-/etc/apt}
cache=${BREVONA_ENGINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brevona/engine}
result=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --result) result=$2; shift 2 ;;
    *) echo "build-engine.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done

say() { echo "-- static engine: $*" >&2; }
fail() {
  echo "" >&2
  echo "static engine: ERROR: $*" >&2
  echo "static engine: no engine was built; BREVONA_ENGINE=system still builds." >&2
  exit 1
}

# The pinned sources, the shared configure options and the fetch, check and link steps.
# shellcheck source=engine-common.sh
source "$common"

# --- Build tools ---------------------------------------------------------------------------
missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)"); }
need_cmd apt-get apt
need_cmd dpkg-source dpkg-dev
need_cmd cc build-essential
need_cmd make make
need_cmd cmake cmake
need_cmd meson meson
need_cmd ninja ninja-build
need_cmd nasm nasm
need_cmd pkg-config pkg-config
need_cmd file file
need_cmd flock util-linux
need_cmd sha256sum coreutils
multiarch=$(cc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)
for lib in z:zlib1g-dev; do
  name=${lib%%:*}
  [ -f "/usr/lib/$multiarch/lib$name.a" ] || [ -f "/usr/lib/lib$name.a" ] ||
    missing+=("lib$name.a (Debian package ${lib#*:})")
done
if [ "${#missing[@]}" -gt 0 ]; then
  fail "missing build tools: $(printf '%s; ' "${missing[@]}")install them with scripts/deps.sh."
fi

# Parallel build jobs: all cores unless BREVONA_ENGINE_JOBS says fewer (a shared machine).
jobs=${BREVONA_ENGINE_JOBS:-$(nproc)}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# --- Where the pinned source files are -----------------------------------------------------
apt_dir=$(mktemp -d "${TMPDIR:-/tmp}/brevona-apt.XXXXXX")
work=""
cleanup() {
  rm -rf "$apt_dir"
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
resolved=1
sources_resolve "$apt_dir" || resolved=0

# Everything that decides the result, besides the source versions.
recipe=$({
  sha256sum <"$script"
  sha256sum <"$common"
  printf '%s\n' "${configure_flags[@]}"
  cc --version | head -n 1
  dpkg-query -W -f='${Package} ${Version}\n' zlib1g-dev libc6-dev 2>/dev/null || true
} | sha)

if [ "$resolved" -eq 0 ]; then
  # Without the package lists, a finished build of this same recipe is still good to use.
  reuse=""
  for d in "$cache"/*/; do
    [ -f "$d/recipe" ] && [ "$(cat "$d/recipe")" = "$recipe" ] && [ -x "$d/bin/ffmpeg" ] &&
      reuse=${d%/}
  done
  if [ -n "$reuse" ]; then
    say "WARNING: $why"
    say "using the earlier build of the same recipe: $reuse"
    [ -z "$result" ] || echo "$reuse" >"$result"
    exit 0
  fi
  fail "$why"
fi

ff_extra=$(revision ffmpeg)
[ -z "$ff_extra" ] || configure_flags+=("--extra-version=$ff_extra")

key="ffmpeg-$(upstream ffmpeg)-$({
  echo "$recipe"
  for p in "${packages[@]}"; do echo "$p ${version[$p]}"; done
} | sha)"
entry="$cache/$key"

finish() {
  say "engine: $entry"
  [ -z "$result" ] || echo "$entry" >"$result"
  exit 0
}
[ -f "$entry/complete" ] && finish

# One build at a time per cache: a second run waits and then finds the first one's result.
exec 9>"$cache/.lock"
if ! flock -n 9; then
  say "another build of the engine is running; waiting for it"
  flock 9
fi
[ -f "$entry/complete" ] && finish
# What an interrupted build left behind (no other build runs while the lock is held).
rm -rf "$cache"/.build.*

work=$(mktemp -d "$cache/.build.XXXXXX")
out="$work/out"
prefix="$work/prefix"
mkdir -p "$out/bin" "$out/source" "$work/src" "$prefix"
log="$work/build.log"
step() {
  # step NAME COMMAND...: runs a build step with its output in the log, shown on failure.
  local name=$1
  shift
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log" >&2
    fail "$name failed (the last lines of its output are above)."
  fi
}

say "building ffmpeg ${version[ffmpeg]}, svt-av1 ${version[svt-av1]}, dav1d ${version[dav1d]}, opus ${version[opus]} on $jobs cores (log: $log)"
t_all=$(now)

# --- Source packages -----------------------------------------------------------------------
t0=$(now)
# An earlier build's copies are taken when their checksums match, the rest is downloaded.
sources_fetch "$out/source" "$cache"/*/source
sources_unpack "$out/source" "$work/src"
t_fetch=$(secs "$t0" "$(now)")
say "source packages fetched, checked and unpacked in $(mmss "$t_fetch")"

export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/lib/$multiarch/pkgconfig:/usr/lib/pkgconfig:/usr/share/pkgconfig"

# --- Opus: the encoder and decoder library --------------------------------------------------
t0=$(now)
step "configuring Opus" meson setup "$work/build-opus" "$work/src/opus" --prefix="$prefix" \
  --libdir=lib --buildtype=release --default-library=static \
  -Dextra-programs=disabled -Dtests=disabled -Ddocs=disabled
step "building Opus" ninja -C "$work/build-opus" -j "$jobs"
step "installing Opus" ninja -C "$work/build-opus" install
t_opus=$(secs "$t0" "$(now)")
say "Opus built in $(mmss "$t_opus")"

# --- SVT-AV1: the encoder library only ------------------------------------------------------
t0=$(now)
step "configuring SVT-AV1" cmake -S "$work/src/svt-av1" -B "$work/build-svt" -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_APPS=OFF -DBUILD_TESTING=OFF
step "building SVT-AV1" cmake --build "$work/build-svt" -j "$jobs"
step "installing SVT-AV1" cmake --install "$work/build-svt"
# Its install step may leave out the API headers; they are the ones in its source.
if [ ! -f "$prefix/include/svt-av1/EbSvtAv1Enc.h" ]; then
  mkdir -p "$prefix/include/svt-av1"
  cp "$work/src/svt-av1/Source/API/"*.h "$prefix/include/svt-av1/"
fi
t_svt=$(secs "$t0" "$(now)")
say "SVT-AV1 built in $(mmss "$t_svt")"

# --- dav1d: the AV1 decoder library only ----------------------------------------------------
t0=$(now)
step "configuring dav1d" meson setup "$work/build-dav1d" "$work/src/dav1d" --prefix="$prefix" \
  --libdir=lib --buildtype=release --default-library=static \
  -Denable_tools=false -Denable_tests=false
step "building dav1d" ninja -C "$work/build-dav1d" -j "$jobs"
step "installing dav1d" ninja -C "$work/build-dav1d" install
t_dav1d=$(secs "$t0" "$(now)")
say "dav1d built in $(mmss "$t_dav1d")"

# Only the static libraries may be found, so that nothing links against a shared one.
find "$prefix/lib" -name '*.so*' -delete

# --- ffmpeg and ffprobe ---------------------------------------------------------------------
t0=$(now)
mkdir -p "$work/build-ffmpeg"
(cd "$work/build-ffmpeg" && "$work/src/ffmpeg/configure" "${configure_flags[@]}") >>"$log" 2>&1 ||
  { tail -n 30 "$work/build-ffmpeg/ffbuild/config.log" >&2 2>/dev/null || tail -n 30 "$log" >&2
    fail "configuring ffmpeg failed (the last lines of its log are above)."; }
step "building ffmpeg" make -C "$work/build-ffmpeg" -j "$jobs" ffmpeg ffprobe
t_ffmpeg=$(secs "$t0" "$(now)")
say "ffmpeg built in $(mmss "$t_ffmpeg")"
cp "$work/build-ffmpeg/ffmpeg" "$out/bin/"

step "linking ffprobe without encoders" probe_only "$work/build-ffmpeg" "" strip "$out/bin/ffprobe"

# --- Verification ---------------------------------------------------------------------------
ffmpeg="$out/bin/ffmpeg"
ffprobe="$out/bin/ffprobe"
for prog in "$ffmpeg" "$ffprobe"; do
  file -b "$prog" | grep -q 'statically linked' ||
    fail "$(basename "$prog") is not statically linked: $(file -b "$prog")"
done
vtext=$("$ffmpeg" -hide_banner -version) || fail "ffmpeg -version failed."
! grep -q -- '--enable-gpl' <<<"$vtext" || fail "the engine was configured with --enable-gpl."
enc=$("$ffmpeg" -hide_banner -encoders) || fail "ffmpeg -encoders failed."
for e in libsvtav1 libopus; do
  grep -qE "^ [A-Z.]{6} $e " <<<"$enc" || fail "ffmpeg lists no encoder $e."
done
[ -z "$("$ffprobe" -hide_banner -encoders 2>/dev/null | sed '1,/^ ------/d')" ] ||
  fail "ffprobe still holds encoders."
trial_encode "$work" "$ffmpeg" "$ffprobe"

# --- Into the cache ---------------------------------------------------------------------------
t_total=$(secs "$t_all" "$(now)")
cp "$script" "$out/build-engine.sh"
cp "$common" "$out/engine-common.sh"
echo "$recipe" >"$out/recipe"
{
  echo "ffmpeg and ffprobe, built by build-engine.sh and engine-common.sh (beside this file) from Debian source packages:"
  for p in "${packages[@]}"; do echo "  $(source_name "$p")"; done
  echo "linked statically with:"
  dpkg-query -W -f='  ${Package} ${Version} (source ${source:Package})\n' zlib1g-dev libc6-dev 2>/dev/null || true
  echo "$vtext" | sed -n '1p;/^configuration:/p'
  # One line each for the licence notice: what the engine is built from and linked with.
  echo "sources: $(for p in "${packages[@]}"; do printf '%s, ' "$(source_name "$p")"; done | sed 's/, $//')"
  echo "static libraries: $(dpkg-query -W -f='${source:Package} ${source:Version}, ' zlib1g-dev libc6-dev 2>/dev/null | sed 's/, $//')"
  echo "build: $(mmss "$t_total") on $jobs cores (sources $(mmss "$t_fetch"), Opus $(mmss "$t_opus"), SVT-AV1 $(mmss "$t_svt"), dav1d $(mmss "$t_dav1d"), ffmpeg $(mmss "$t_ffmpeg"))"
  for prog in ffmpeg ffprobe; do
    echo "$prog: $(stat -c %s "$out/bin/$prog") bytes, $(gzip -9 -n -c "$out/bin/$prog" | wc -c) bytes gzip-compressed"
  done
} >"$out/engine.txt"
touch "$out/complete"
mv -T "$out" "$entry" 2>/dev/null || [ -f "$entry/complete" ] || fail "could not move the build into $entry."
sed 's/^/-- static engine: /' "$entry/engine.txt" | tail -n 4 >&2
say "the engine was built once in $(mmss "$t_total") on $jobs cores"
finish
