#!/usr/bin/env bash
# Builds the engine that the program image holds in package and release builds: ffmpeg and
# ffprobe, statically linked, LGPL (no GPL part), from Debian 13's source packages of ffmpeg 7.1,
# svt-av1 2.3 (AV1 encoding), dav1d 1.5 (AV1 decoding) and opus 1.5, with Debian's static zlib.
#
# Usage: build-engine.sh [--cache DIR] [--result FILE]
#   --cache   where finished builds are kept (default: $BREVONA_ENGINE_CACHE, else
#             ${XDG_CACHE_HOME:-$HOME/.cache}/brevona/engine)
#   --result  a file that receives the folder of the finished build (it holds bin/ffmpeg,
#             bin/ffprobe, engine.txt, the source packages and a copy of this script)
#
# A build is kept under a name made from the source package versions, the configure line, the
# static libraries linked in and this script's own hash, so a later run with the same inputs
# reuses it. A build happens in a private folder and is moved into the cache in one rename only
# when both programs are complete and verified: a failed or interrupted run never leaves an
# engine behind.
#
# The source packages come through apt with a private configuration in a temporary folder, whose
# deb-src entries for Debian 13 are derived from this machine's own Debian "deb" entries; the
# system's apt settings stay untouched. Every file fetched is checked against the SHA-256 that
# this script holds for it.
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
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

# The source packages, pinned to exact Debian 13 versions, and every file that is downloaded for
# them with its SHA-256: a file whose checksum differs stops the build. svt-av1 is built from its
# original tarball alone (Debian's packaging of it adds nothing the build uses, and the archive
# may serve the tarball without its .dsc), fetched by its path in the archive's pool.
packages=(opus svt-av1 dav1d ffmpeg)
declare -A version=(
  [ffmpeg]=7:7.1.5-0+deb13u1 [svt-av1]=2.3.0+dfsg-1 [dav1d]=1.5.1-1 [opus]=1.5.2-2)
declare -A pool=([svt-av1]=pool/main/s/svt-av1/svt-av1_2.3.0+dfsg.orig.tar.xz)
declare -A sha256=(
  [ffmpeg_7.1.5-0+deb13u1.dsc]=9ed2ed34cbe7f056eeebbe9045c5e2d15e41b5b053fe7c8ba6979a0b6fb081ce
  [ffmpeg_7.1.5.orig.tar.xz]=de668509caf9e35e3cd162473441fdb29538c6d96ed080292b3cf9e6fc5d558f
  [ffmpeg_7.1.5.orig.tar.xz.asc]=7ce4b9d56e3ef0cd4c3a9c0b2c8a034ac91e6c4c011c1f10b05a8aa7292fca35
  [ffmpeg_7.1.5-0+deb13u1.debian.tar.xz]=a1be51d8a10744952fe94fa318bf71bbc8074bed0951382c079ab7ef227f74ef
  [svt-av1_2.3.0+dfsg.orig.tar.xz]=815e88cc539c41b8ebd1a6f362f82ab510147635fc6c3edfa35edcfbed302cd8
  [dav1d_1.5.1-1.dsc]=a418ee8fdc8003feee1ba19391eac250e3ef03106c995c8e25b8a42b56de18cf
  [dav1d_1.5.1.orig.tar.xz]=401813f1f89fa8fd4295805aa5284d9aed9bc7fc1fdbe554af4292f64cbabe21
  [dav1d_1.5.1.orig.tar.xz.asc]=4cad1d03a19a717562c2c80c1df195b629e43898cd1af19296958847f6212554
  [dav1d_1.5.1-1.debian.tar.xz]=41f758fda3a2d9860691cae422365bae656060f42c9a5375f7ac4124005f4e7e
  [opus_1.5.2-2.dsc]=cffb4091c9fc81ac4320402c061845200c2c21a63470587fd10c0d08e4f59215
  [opus_1.5.2.orig.tar.gz]=65c1d2f78b9f2fb20082c38cbe47c951ad5839345876e46941612ee87f9a7ce1
  [opus_1.5.2-2.debian.tar.xz]=03408f5bbd128564b513ff884b1ddcb3b3ce6ddf0bb0ebe6c4bf46b522b5e78b
)
# The Debian release whose source packages these are; this machine's entries for its own release
# (and that release's -updates and -security suites) are read for this one instead.
release=trixie

# What the program's command lines use (tpad ends the segmented job's last segment), and what
# ffmpeg inserts into filter graphs by itself (input seeking, rotated sources, format and sample
# rate conversion, frame-rate changes).
filters=(bwdif fps scale unsharp setsar setparams format tpad
  trim atrim transpose hflip vflip rotate null anull aformat aresample setpts asetpts)
configure_flags=(
  --disable-autodetect --disable-network --disable-doc --disable-ffplay
  --enable-static --disable-shared --pkg-config-flags=--static --extra-ldexeflags=-static
  --enable-libsvtav1 --enable-libopus --enable-zlib --enable-libdav1d
  --disable-everything --disable-avdevice
  --enable-encoder=libsvtav1,libopus,wrapped_avframe --enable-muxer=mp4,framecrc
  --enable-protocol=file,pipe
  --enable-demuxers --enable-decoders --enable-parsers
  "--enable-filter=$(IFS=,; echo "${filters[*]}")"
)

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

# --- A private apt configuration with deb-src entries ----------------------------------------
apt_dir=$(mktemp -d "${TMPDIR:-/tmp}/brevona-apt.XXXXXX")
work=""
cleanup() {
  rm -rf "$apt_dir"
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

# The suites of this machine's Debian entries that give the deb-src entries: its own release's
# suite, -updates and -security become the same of $release; other suites and archives are left
# out (they hold no Debian 13 sources).
suites_re='^[a-z]+(-updates|-security)?$'
map_suite() { # map_suite SUITE: prints the suite of $release in its place, or nothing
  [[ $1 =~ $suites_re ]] || return 0
  case "${1%%-*}" in
    bookworm | "$release") echo "$release${BASH_REMATCH[1]}" ;;
  esac
}
# deb822 files: every stanza whose Types include "deb" is copied with "Types: deb-src" and its
# suites mapped.
shopt -s nullglob
n=0
for f in "$apt_etc"/sources.list.d/*.sources; do
  while IFS= read -r -d '' stanza; do
    deb=0 off=0 out="" suites=""
    while IFS= read -r line; do
      case "${line,,}" in
        "#"* | " #"*) continue ;;
        types:*) [[ " ${line#*:} " =~ [[:space:]]deb[[:space:]] ]] && deb=1; out+="Types: deb-src"$'\n' ;;
        suites:*)
          for x in ${line#*:}; do suites+="$(map_suite "$x") "; done
          out+="Suites: $suites"$'\n' ;;
        enabled:*no*) off=1 ;;
        *) out+="$line"$'\n' ;;
      esac
    done <<<"$stanza"
    [ "$deb" -eq 1 ] && [ "$off" -eq 0 ] && [ -n "${suites// /}" ] && printf '%s\n' "$out"
  done < <(awk 'BEGIN { RS = ""; ORS = "\0" } { print }' "$f") >"$apt_dir/sources.list.d/$n.sources"
  n=$((n + 1))
done
# One-line entries: "deb [options] uri suite components" becomes "deb-src ..." with its suite
# mapped.
for f in "$apt_etc"/sources.list "$apt_etc"/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  while read -r type rest; do
    [ "$type" = deb ] || continue
    opts=""
    if [[ $rest == "["* ]]; then opts="${rest%%]*}] "; rest=${rest#*]}; fi
    read -r uri suite comps <<<"$rest"
    suite=$(map_suite "$suite")
    [ -z "$suite" ] || echo "deb-src $opts$uri $suite $comps"
  done <"$f" >>"$apt_dir/sources.list"
done
touch "$apt_dir/sources.list"
if ! grep -qs -e '^Types: deb-src' -e '^deb-src' "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.sources; then
  fail "this machine has no Debian apt source entries of type \"deb\" (in $apt_etc/sources.list or $apt_etc/sources.list.d/) from which to derive the deb-src entries for Debian's $release source packages."
fi
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Debug::NoLocking=1"
)
[ "$(id -u)" -ne 0 ] || apt_opts+=(-o "APT::Sandbox::User=root")

# --- Where the pinned source files are -----------------------------------------------------
# uri[FILE]: where each file of the source packages is fetched from.
declare -A uri
resolved=1
say "reading Debian's $release source package lists (deb-src)"
if ! apt-get "${apt_opts[@]}" -q update >"$apt_dir/update.log" 2>&1 ||
  grep -q '^\(W\|E\): Failed to fetch' "$apt_dir/update.log"; then
  cat "$apt_dir/update.log" >&2
  resolved=0
  why="apt-get update for the deb-src entries failed (its output is above): the source package lists cannot be read from this machine's apt sources."
else
  archive=""
  for p in "${packages[@]}"; do
    [ -z "${pool[$p]:-}" ] || continue
    uris=$(apt-get "${apt_opts[@]}" source --print-uris --only-source "$p=${version[$p]}" 2>&1 || true)
    dsc=$(printf '%s\n' "$uris" | grep -o "'[^']*\.dsc'" | head -n 1 | tr -d "'" || true)
    if [ -z "$dsc" ]; then
      resolved=0
      why="the Debian source package \"$p\" version ${version[$p]} is not available from this machine's apt sources (deb-src $release)."
      break
    fi
    # The archive's address, for the files taken by their pool path.
    [ -n "$archive" ] || archive=${dsc%%/pool/*}
    while read -r u f _; do
      uri[$f]=$(tr -d "'" <<<"$u")
    done < <(grep "^'" <<<"$uris")
  done
  for p in "${!pool[@]}"; do
    [ "$resolved" -eq 1 ] && uri[${pool[$p]##*/}]=$archive/${pool[$p]}
  done
fi

# Everything that decides the result, besides the source versions.
sha() { sha256sum | cut -c1-16; }
recipe=$({
  sha256sum <"$script"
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

upstream() { local v=${version[$1]#*:}; v=${v%-*}; echo "${v%+dfsg*}"; }
revision() { local v=${version[$1]}; [ "$v" = "${v%-*}" ] && echo "" || echo "${v##*-}"; }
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
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }
mmss() { awk -v s="$1" 'BEGIN { printf "%d m %02d s", s / 60, s % 60 }'; }

say "building ffmpeg ${version[ffmpeg]}, svt-av1 ${version[svt-av1]}, dav1d ${version[dav1d]}, opus ${version[opus]} on $jobs cores (log: $log)"
t_all=$(now)

# --- Source packages -----------------------------------------------------------------------
t0=$(now)
for f in "${!uri[@]}"; do
  [ -n "${sha256[$f]:-}" ] ||
    fail "the source lists name a file that this script holds no checksum for: $f (from ${uri[$f]})."
done
for f in "${!sha256[@]}"; do
  [ -n "${uri[$f]:-}" ] || fail "the source file $f is not offered by this machine's apt sources (deb-src $release)."
  /usr/lib/apt/apt-helper "${apt_opts[@]}" download-file "${uri[$f]}" "$out/source/$f" >>"$log" 2>&1 ||
    { tail -n 5 "$log" >&2; fail "downloading the source file $f from ${uri[$f]} failed (output above)."; }
  got=$(sha256sum "$out/source/$f" | cut -d' ' -f1)
  [ "$got" = "${sha256[$f]}" ] ||
    fail "the source file $f has the SHA-256 $got, not ${sha256[$f]} as this script expects: it is not the file this build is written for."
done
for p in "${packages[@]}"; do
  if [ -n "${pool[$p]:-}" ]; then
    mkdir -p "$work/src/$p"
    step "unpacking $p" tar -xf "$out/source/${pool[$p]##*/}" -C "$work/src/$p" --strip-components=1
  else
    step "unpacking $p" dpkg-source --require-strong-checksums -x "$out/source/${p}_${version[$p]#*:}.dsc" "$work/src/$p"
  fi
done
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

# ffprobe only reads: linked again with codec and muxer lists that hold no encoder and no muxer,
# it leaves out SVT-AV1, the Opus encoder and the MP4 writer (a third of its size). The two list
# files are what configure generated, less those entries; the compile and link commands are
# make's own.
probe_only() {
  local b="$work/build-ffmpeg" o c n l
  mkdir -p "$b/probe-only/libavcodec" "$b/probe-only/libavformat"
  grep -v '_encoder,$' "$b/libavcodec/codec_list.c" >"$b/probe-only/libavcodec/codec_list.c"
  grep -v '_muxer,$' "$b/libavformat/muxer_list.c" >"$b/probe-only/libavformat/muxer_list.c"
  for o in libavcodec/allcodecs libavformat/allformats; do
    c=$(cd "$b" && make -n -B V=1 "$o.o" 2>/dev/null | grep -e "-o $o.o ") || return 1
    n=probe-only/${o#*/}
    c=${c//$o.o/$n.o}
    c=${c//$o.d/$n.d}
    c=${c/-I. /-Iprobe-only -I. }
    (cd "$b" && bash -c "$c") || return 1
  done
  l=$(cd "$b" && make -n -W fftools/ffprobe.o V=1 ffprobe_g | grep -e '-o ffprobe_g ') || return 1
  l=${l/-o ffprobe_g /-o probe-only/ffprobe_g probe-only/allcodecs.o probe-only/allformats.o }
  (cd "$b" && bash -c "$l" && strip -o "$out/bin/ffprobe" probe-only/ffprobe_g)
}
step "linking ffprobe without encoders" probe_only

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
# A short AV1 and Opus encode into MP4, read back and decoded again by the engine itself.
head -c $((128 * 128 * 3 / 2 * 8)) /dev/zero >"$work/smoke.yuv"
head -c $((48000 * 2 * 2 / 2)) /dev/zero >"$work/smoke.pcm"
step "the trial encode" "$ffmpeg" -hide_banner -nostdin -y -loglevel error \
  -f rawvideo -pix_fmt yuv420p -s 128x128 -r 16 -i "$work/smoke.yuv" \
  -f s16le -ar 48000 -ac 2 -i "$work/smoke.pcm" \
  -vf "scale=w=64:h=64:flags=lanczos,setsar=1,format=yuv420p10le" \
  -c:v libsvtav1 -preset 12 -b:v 100000 -c:a libopus -b:a 64000 -ar 48000 -ac 1 \
  -movflags +faststart+write_colr "$work/smoke.mp4"
probe=$("$ffprobe" -v error -count_frames -show_entries stream=codec_name,width,height,nb_read_frames \
  -of compact "$work/smoke.mp4") || fail "ffprobe could not read the trial encode."
grep -q 'codec_name=av1|width=64|height=64|nb_read_frames=8' <<<"$probe" &&
  grep -q 'codec_name=opus' <<<"$probe" ||
  fail "the trial encode did not read back as 8 AV1 frames of 64x64 and Opus: $probe"

# --- Into the cache ---------------------------------------------------------------------------
t_total=$(secs "$t_all" "$(now)")
# How the notice names a source: a package built from its original tarball alone says so.
source_name() {
  if [ -n "${pool[$1]:-}" ]; then
    echo "$1 ${version[$1]%-*} (its original tarball)"
  else
    echo "$1 ${version[$1]}"
  fi
}
cp "$script" "$out/build-engine.sh"
echo "$recipe" >"$out/recipe"
{
  echo "ffmpeg and ffprobe, built by build-engine.sh (beside this file) from Debian source packages:"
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
