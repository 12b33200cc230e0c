#!/usr/bin/env bash
# Builds the engine that the Windows program image holds: ffmpeg.exe and ffprobe.exe for Windows
# x86-64, statically linked, LGPL (no GPL part), cross-compiled with Debian's MinGW-w64 (GCC 12,
# posix threads) from the same pinned Debian 13 source packages as the Linux engine (ffmpeg 7.1,
# svt-av1 2.3, dav1d 1.5, opus 1.5) and Debian's zlib for MinGW-w64, plus ffmpeg's Media
# Foundation encoders h264_mf and hevc_mf, which use the encoders that Windows itself provides.
#
# Usage: build-engine.sh [--cache DIR] [--result FILE]
#   --cache   where finished builds are kept (default: $BREVONA_WINDOWS_ENGINE_CACHE, else
#             ${XDG_CACHE_HOME:-$HOME/.cache}/brevona/engine-windows)
#   --result  a file that receives the folder of the finished build (it holds bin/ffmpeg.exe,
#             bin/ffprobe.exe, engine.txt, the source packages, the copyright files of the
#             MinGW-w64 libraries linked in and copies of this script and engine-common.sh)
#
# The configure options, sources, checksums and fetching are those of ../static/engine-common.sh;
# this script adds the cross build. A build is kept under a name made from the source package
# versions, the configure line, the cross compiler and libraries and the two scripts' hashes;
# whether it is there is decided before anything is fetched, so a run with a finished build
# returns at once. Source files already fetched by an earlier build (of this engine or the Linux
# one) are taken when their checksums match. A build happens in a private folder and is moved into
# the cache in one rename only when both programs are verified under Wine: a failed or
# interrupted run never leaves an engine behind.
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
common=$(dirname "$script")/../static/engine-common.sh
common=$(readlink -f "$common")
# The apt settings whose "deb" entries give the deb-src entries (another folder only for tests).
apt_etc=${BREVONA_ENGINE_APT_ETC:-/etc/apt}
cache=${BREVONA_WINDOWS_ENGINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brevona/engine-windows}
# The Linux engine's cache, whose source packages are the same files.
linux_cache=${BREVONA_ENGINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brevona/engine}
result=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cache) cache=$2; shift 2 ;;
    --result) result=$2; shift 2 ;;
    *) echo "build-engine.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done

say() { echo "-- windows engine: $*" >&2; }
fail() {
  echo "" >&2
  echo "windows engine: ERROR: $*" >&2
  echo "windows engine: no engine was built." >&2
  exit 1
}

# shellcheck source=../static/engine-common.sh
source "$common"
shopt -s nullglob

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
sysroot=/usr/$host
# What Windows brings along: the only DLLs the programs may import.
system_dlls='^(kernel32|user32|advapi32|shell32|ole32|oleaut32|bcrypt|msvcrt|psapi|mfplat|mf|mfuuid|api-ms-win-.*)\.dll$'
# What the Windows build adds to the shared options: Windows' own threads, the Media Foundation
# encoders, and the cross compiler.
configure_flags+=(
  --enable-w32threads --enable-mediafoundation --enable-encoder=h264_mf,hevc_mf
  --target-os=mingw32 --arch=x86_64 --enable-cross-compile --cross-prefix=$host-
  --cc=$cc --cxx=$cxx --pkg-config=pkg-config
)
# The Debian packages whose libraries are linked in (libgcc, the MinGW-w64 runtime with
# winpthreads, zlib), named in engine.txt and in the recipe.
linked=(gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev)

# --- Build tools ---------------------------------------------------------------------------
missing=()
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing+=("$1 (Debian package $2)"); }
need_cmd apt-get apt
need_cmd dpkg-source dpkg-dev
need_cmd "$cc" gcc-mingw-w64-x86-64-posix
need_cmd "$cxx" g++-mingw-w64-x86-64-posix
need_cmd "$host-objdump" binutils-mingw-w64-x86-64
need_cmd make make
need_cmd cmake cmake
need_cmd meson meson
need_cmd ninja ninja-build
need_cmd nasm nasm
need_cmd pkg-config pkg-config
need_cmd flock util-linux
need_cmd sha256sum coreutils
[ -f "$sysroot/lib/libz.a" ] || missing+=("$sysroot/lib/libz.a (Debian package libz-mingw-w64-dev)")
[ -f "$sysroot/include/mfapi.h" ] || missing+=("$sysroot/include/mfapi.h (Debian package mingw-w64-x86-64-dev)")
# Wine runs the programs before they are kept: Debian's wine64 loader, through the wine launcher
# where it is installed.
wine=""
for w in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$w" >/dev/null 2>&1; then wine=$(command -v "$w"); break; fi
done
[ -n "$wine" ] || missing+=("wine64 (Debian packages wine64 and wine)")
if [ "${#missing[@]}" -gt 0 ]; then
  fail "missing build tools: $(printf '%s; ' "${missing[@]}")install them with scripts/deps.sh."
fi

jobs=${BREVONA_ENGINE_JOBS:-$(nproc)}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)

# Everything that decides the result, besides the source versions.
ff_extra=$(revision ffmpeg)
[ -z "$ff_extra" ] || configure_flags+=("--extra-version=$ff_extra")
recipe=$({
  sha256sum <"$script"
  sha256sum <"$common"
  printf '%s\n' "${configure_flags[@]}"
  "$cc" --version | head -n 1
  dpkg-query -W -f='${Package} ${Version}\n' "${linked[@]}" 2>/dev/null || true
} | sha)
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

work=""
cleanup() {
  [ -z "$work" ] || {
    # Wine's server for the private prefix ends before its folder goes.
    [ ! -d "$work/wine" ] || WINEPREFIX="$work/wine" "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
    rm -rf "$work"
  }
}
trap cleanup EXIT
trap 'exit 130' INT TERM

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
mkdir -p "$out/bin" "$out/source" "$out/licences" "$work/src" "$prefix"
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

say "building ffmpeg ${version[ffmpeg]}, svt-av1 ${version[svt-av1]}, dav1d ${version[dav1d]}, opus ${version[opus]} for Windows x86-64 on $jobs cores (log: $log)"
t_all=$(now)

# --- Source packages -----------------------------------------------------------------------
t0=$(now)
sources_fetch "$out/source" "$cache"/*/source "$linux_cache"/*/source
sources_unpack "$out/source" "$work/src"
t_fetch=$(secs "$t0" "$(now)")
say "source packages fetched, checked and unpacked in $(mmss "$t_fetch")"

# --- The cross build's settings --------------------------------------------------------------
# Only the libraries built here and MinGW-w64's are found, never the build machine's.
export PKG_CONFIG_PATH=""
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$sysroot/lib/pkgconfig"
cat >"$work/cross.meson" <<EOF
[binaries]
c = '$cc'
cpp = '$cxx'
ar = '$host-gcc-ar-posix'
strip = '$host-strip'
windres = '$host-windres'
pkg-config = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_AR $host-gcc-ar-posix)
set(CMAKE_RANLIB $host-gcc-ranlib-posix)
set(CMAKE_FIND_ROOT_PATH $sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF

# --- Opus: the encoder and decoder library --------------------------------------------------
t0=$(now)
step "configuring Opus" meson setup "$work/build-opus" "$work/src/opus" --cross-file "$work/cross.meson" \
  --prefix="$prefix" --libdir=lib --buildtype=release --default-library=static \
  -Dextra-programs=disabled -Dtests=disabled -Ddocs=disabled
step "building Opus" ninja -C "$work/build-opus" -j "$jobs"
step "installing Opus" ninja -C "$work/build-opus" install
t_opus=$(secs "$t0" "$(now)")
say "Opus built in $(mmss "$t_opus")"

# --- SVT-AV1: the encoder library only ------------------------------------------------------
t0=$(now)
step "configuring SVT-AV1" cmake -S "$work/src/svt-av1" -B "$work/build-svt" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_APPS=OFF -DBUILD_TESTING=OFF
step "building SVT-AV1" cmake --build "$work/build-svt" -j "$jobs"
step "installing SVT-AV1" cmake --install "$work/build-svt"
if [ ! -f "$prefix/include/svt-av1/EbSvtAv1Enc.h" ]; then
  mkdir -p "$prefix/include/svt-av1"
  cp "$work/src/svt-av1/Source/API/"*.h "$prefix/include/svt-av1/"
fi
t_svt=$(secs "$t0" "$(now)")
say "SVT-AV1 built in $(mmss "$t_svt")"

# --- dav1d: the AV1 decoder library only ----------------------------------------------------
t0=$(now)
step "configuring dav1d" meson setup "$work/build-dav1d" "$work/src/dav1d" --cross-file "$work/cross.meson" \
  --prefix="$prefix" --libdir=lib --buildtype=release --default-library=static \
  -Denable_tools=false -Denable_tests=false
step "building dav1d" ninja -C "$work/build-dav1d" -j "$jobs"
step "installing dav1d" ninja -C "$work/build-dav1d" install
t_dav1d=$(secs "$t0" "$(now)")
say "dav1d built in $(mmss "$t_dav1d")"

# Only the static libraries may be found, so that nothing links against a DLL.
find "$prefix/lib" -name '*.dll*' -delete

# --- ffmpeg.exe and ffprobe.exe -------------------------------------------------------------
t0=$(now)
b="$work/build-ffmpeg"
mkdir -p "$b"
(cd "$b" && "$work/src/ffmpeg/configure" "${configure_flags[@]}") >>"$log" 2>&1 ||
  { tail -n 30 "$b/ffbuild/config.log" >&2 2>/dev/null || tail -n 30 "$log" >&2
    fail "configuring ffmpeg failed (the last lines of its log are above)."; }
step "building ffmpeg" make -C "$b" -j "$jobs" ffmpeg.exe ffprobe.exe
t_ffmpeg=$(secs "$t0" "$(now)")
say "ffmpeg built in $(mmss "$t_ffmpeg")"
cp "$b/ffmpeg.exe" "$out/bin/"
step "linking ffprobe without encoders" probe_only "$b" .exe "$host-strip" "$out/bin/ffprobe.exe"
licence=$(sed -n 's/^#define FFMPEG_LICENSE "\(.*\)"$/\1/p' "$b/config.h")

# --- Verification ---------------------------------------------------------------------------
ffmpeg="$out/bin/ffmpeg.exe"
ffprobe="$out/bin/ffprobe.exe"
dlls=()
for prog in "$ffmpeg" "$ffprobe"; do
  pe=$("$host-objdump" -p "$prog") || fail "objdump cannot read $(basename "$prog")."
  grep -q 'file format pei-x86-64' <<<"$pe" || fail "$(basename "$prog") is not a PE32+ x86-64 program."
  while read -r dll; do
    grep -qiE "$system_dlls" <<<"$dll" ||
      fail "$(basename "$prog") needs $dll, which is not one of Windows' own DLLs."
    dlls+=("$dll")
  done < <(sed -n "s/^\\s*DLL Name: //p" <<<"$pe")
done
dlls=$(printf '%s\n' "${dlls[@]}" | sort -fu | tr '\n' ' ')
[ "$licence" = "LGPL version 2.1 or later" ] || fail "the engine's licence is \"$licence\", not LGPL version 2.1 or later."

# Under Wine, in a private prefix that goes with the build folder.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
vtext=$("$wine" "$ffmpeg" -hide_banner -version 2>>"$log" | tr -d '\r') ||
  { tail -n 20 "$log" >&2; fail "ffmpeg.exe -version failed under Wine."; }
grep -q '^configuration: ' <<<"$vtext" || fail "ffmpeg.exe -version printed no configuration: $vtext"
! grep -qE -- '--enable-(gpl|nonfree)' <<<"$vtext" || fail "the engine was configured with --enable-gpl or --enable-nonfree."
"$wine" "$ffmpeg" -hide_banner -L 2>>"$log" | grep -q 'GNU Lesser General Public' ||
  fail "ffmpeg.exe -L does not name the GNU Lesser General Public License."
enc=$("$wine" "$ffmpeg" -hide_banner -encoders 2>>"$log" | tr -d '\r') || fail "ffmpeg.exe -encoders failed under Wine."
for e in libsvtav1 libopus h264_mf hevc_mf; do
  grep -qE "^ [A-Z.]{6} $e " <<<"$enc" || fail "ffmpeg.exe lists no encoder $e."
done
dec=$("$wine" "$ffmpeg" -hide_banner -decoders 2>>"$log" | tr -d '\r') || fail "ffmpeg.exe -decoders failed under Wine."
grep -qE "^ [A-Z.]{6} libdav1d " <<<"$dec" || fail "ffmpeg.exe lists no decoder libdav1d."
[ -z "$("$wine" "$ffprobe" -hide_banner -encoders 2>/dev/null | tr -d '\r' | sed '1,/^ ------/d')" ] ||
  fail "ffprobe.exe still holds encoders."
trial_encode "$work" "$ffmpeg" "$ffprobe" "$wine"

# --- Into the cache ---------------------------------------------------------------------------
t_total=$(secs "$t_all" "$(now)")
cp "$script" "$out/build-engine.sh"
cp "$common" "$out/engine-common.sh"
for p in "${linked[@]}"; do
  cp "/usr/share/doc/$p/copyright" "$out/licences/$p.copyright"
done
echo "$recipe" >"$out/recipe"
{
  echo "ffmpeg.exe and ffprobe.exe for Windows x86-64, built by build-engine.sh and engine-common.sh (beside this file) from Debian source packages:"
  for p in "${packages[@]}"; do echo "  $(source_name "$p")"; done
  echo "cross-compiled with MinGW-w64 and linked statically with (their copyright files are in licences/):"
  dpkg-query -W -f='  ${Package} ${Version} (source ${source:Package})\n' "${linked[@]}"
  echo "$vtext" | sed -n '1p;/^configuration:/p'
  # One line each for the licence notice.
  echo "target: Windows x86-64, console programs, statically linked: they import only Windows' own DLLs"
  echo "sources: $(for p in "${packages[@]}"; do printf '%s, ' "$(source_name "$p")"; done | sed 's/, $//')"
  echo "static libraries: $(dpkg-query -W -f='${Package} ${Version}, ' "${linked[@]}" | sed 's/, $//') (libgcc, the MinGW-w64 runtime with winpthreads, zlib)"
  echo "media foundation: h264_mf, hevc_mf: ffmpeg's encoders that hand H.264 and HEVC encoding to Windows' own Media Foundation encoders; the programs hold no H.264 or HEVC encoder themselves"
  echo "licence: $licence"
  echo "system DLLs: ${dlls% }"
  echo "build: $(mmss "$t_total") on $jobs cores (sources $(mmss "$t_fetch"), Opus $(mmss "$t_opus"), SVT-AV1 $(mmss "$t_svt"), dav1d $(mmss "$t_dav1d"), ffmpeg $(mmss "$t_ffmpeg"))"
  for prog in ffmpeg.exe ffprobe.exe; do
    echo "$prog: $(stat -c %s "$out/bin/$prog") bytes, $(gzip -9 -n -c "$out/bin/$prog" | wc -c) bytes gzip-compressed"
  done
} >"$out/engine.txt"
touch "$out/complete"
mv -T "$out" "$entry" 2>/dev/null || [ -f "$entry/complete" ] || fail "could not move the build into $entry."
sed 's/^/-- windows engine: /' "$entry/engine.txt" | tail -n 4 >&2
say "the engine was built once in $(mmss "$t_total") on $jobs cores"
finish
