# What the Linux and the Windows engine builds share, sourced by both build-engine.sh scripts:
# the pinned source packages and their checksums, the trimmed ffmpeg configure options that make
# the job's command lines work, fetching and checking the sources, and the ffprobe without
# encoders. The sourcing script defines say, fail, step and $log, and sets $apt_etc.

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
# The configure options of both engines: everything the job's command lines use, nothing else.
# Each build adds what its platform needs after these. No debug information: the programs are
# stripped, and compiling it takes an eighth of the build's processor time.
configure_flags=(
  --disable-autodetect --disable-network --disable-doc --disable-ffplay --disable-debug
  --enable-static --disable-shared --pkg-config-flags=--static --extra-ldexeflags=-static
  --enable-libsvtav1 --enable-libopus --enable-zlib --enable-libdav1d
  --disable-everything --disable-avdevice
  --enable-encoder=libsvtav1,libopus,wrapped_avframe --enable-muxer=mp4,framecrc
  --enable-protocol=file,pipe
  --enable-demuxers --enable-decoders --enable-parsers
  "--enable-filter=$(IFS=,; echo "${filters[*]}")"
)

upstream() { local v=${version[$1]#*:}; v=${v%-*}; echo "${v%+dfsg*}"; }
revision() { local v=${version[$1]}; [ "$v" = "${v%-*}" ] && echo "" || echo "${v##*-}"; }
sha() { sha256sum | cut -c1-16; }
now() { date +%s.%N; }
secs() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }
mmss() { awk -v s="$1" 'BEGIN { printf "%d m %02d s", s / 60, s % 60 }'; }
# How the notice names a source: a package built from its original tarball alone says so.
source_name() {
  if [ -n "${pool[$1]:-}" ]; then
    echo "$1 ${version[$1]%-*} (its original tarball)"
  else
    echo "$1 ${version[$1]}"
  fi
}

# --- A private apt configuration with deb-src entries ----------------------------------------
# sources_resolve APT_DIR: writes the deb-src entries into the empty folder APT_DIR, reads the
# source package lists and fills uri[FILE] (where each pinned file is fetched from) and apt_opts.
# Returns 1 with the reason in $why when the sources cannot be resolved.
declare -A uri
uris_read=0
apt_opts=()
why=""
sources_resolve() {
  local apt_dir=$1 f n stanza deb off out suites line x type rest opts address suite comps
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"

  # The suites of this machine's Debian entries that give the deb-src entries: its own release's
  # suite, -updates and -security become the same of $release; other suites and archives are
  # left out (they hold no Debian 13 sources).
  local suites_re='^[a-z]+(-updates|-security)?$'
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
      read -r address suite comps <<<"$rest"
      suite=$(map_suite "$suite")
      [ -z "$suite" ] || echo "deb-src $opts$address $suite $comps"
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

  # --- Where the pinned source files are ---
  local p uris dsc archive="" u
  say "reading Debian's $release source package lists (deb-src)"
  if ! apt-get "${apt_opts[@]}" -q update >"$apt_dir/update.log" 2>&1 ||
    grep -q '^\(W\|E\): Failed to fetch' "$apt_dir/update.log"; then
    cat "$apt_dir/update.log" >&2
    why="apt-get update for the deb-src entries failed (its output is above): the source package lists cannot be read from this machine's apt sources."
    return 1
  fi
  for p in "${packages[@]}"; do
    [ -z "${pool[$p]:-}" ] || continue
    uris=$(apt-get "${apt_opts[@]}" source --print-uris --only-source "$p=${version[$p]}" 2>&1 || true)
    dsc=$(printf '%s\n' "$uris" | grep -o "'[^']*\.dsc'" | head -n 1 | tr -d "'" || true)
    if [ -z "$dsc" ]; then
      why="the Debian source package \"$p\" version ${version[$p]} is not available from this machine's apt sources (deb-src $release)."
      return 1
    fi
    # The archive's address, for the files taken by their pool path.
    [ -n "$archive" ] || archive=${dsc%%/pool/*}
    while read -r u f _; do
      uri[$f]=$(tr -d "'" <<<"$u")
    done < <(grep "^'" <<<"$uris")
  done
  for p in "${!pool[@]}"; do
    uri[${pool[$p]##*/}]=$archive/${pool[$p]}
  done
  for f in "${!uri[@]}"; do
    [ -n "${sha256[$f]:-}" ] ||
      fail "the source lists name a file that this script holds no checksum for: $f (from ${uri[$f]})."
  done
  uris_read=1
}

# sources_fetch DEST [DIR...]: puts every pinned source file into DEST, each checked against its
# SHA-256. A file of the same checksum in one of the DIRs (an earlier build's sources) is copied
# from there; the others are downloaded from where sources_resolve found them, which runs here
# (with a temporary folder under $work) only when some file is in none of the DIRs.
sources_fetch() {
  local dest=$1 f d got have
  shift
  local missing=()
  for f in "${!sha256[@]}"; do
    have=0
    for d in "$@"; do
      [ -f "$d/$f" ] || continue
      if [ "$(sha256sum "$d/$f" | cut -d' ' -f1)" = "${sha256[$f]}" ]; then
        cp "$d/$f" "$dest/$f"
        have=1
        break
      fi
    done
    [ "$have" -eq 1 ] || missing+=("$f")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  if [ "$uris_read" -eq 0 ]; then
    sources_resolve "$work/apt" || fail "$why"
  fi
  for f in "${missing[@]}"; do
    [ -n "${uri[$f]:-}" ] || fail "the source file $f is not offered by this machine's apt sources (deb-src $release)."
    /usr/lib/apt/apt-helper "${apt_opts[@]}" download-file "${uri[$f]}" "$dest/$f" >>"$log" 2>&1 ||
      { tail -n 5 "$log" >&2; fail "downloading the source file $f from ${uri[$f]} failed (output above)."; }
    got=$(sha256sum "$dest/$f" | cut -d' ' -f1)
    [ "$got" = "${sha256[$f]}" ] ||
      fail "the source file $f has the SHA-256 $got, not ${sha256[$f]} as this script expects: it is not the file this build is written for."
  done
}

# sources_unpack FROM INTO: unpacks every source package from FROM into INTO/<package>.
sources_unpack() {
  local from=$1 into=$2 p
  for p in "${packages[@]}"; do
    if [ -n "${pool[$p]:-}" ]; then
      mkdir -p "$into/$p"
      step "unpacking $p" tar -xf "$from/${pool[$p]##*/}" -C "$into/$p" --strip-components=1
    else
      step "unpacking $p" dpkg-source --require-strong-checksums -x "$from/${p}_${version[$p]#*:}.dsc" "$into/$p"
    fi
  done
}

# probe_only BUILD EXESUF STRIP OUT: ffprobe only reads: linked again with codec and muxer lists
# that hold no encoder and no muxer, it leaves out SVT-AV1, the Opus encoder and the MP4 writer
# (a third of its size). The two list files are what configure generated in the ffmpeg build
# folder BUILD, less those entries; the compile and link commands are make's own. OUT receives
# the stripped program.
probe_only() {
  local b=$1 x=$2 strip=$3 dest=$4 o c n l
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
  l=$(cd "$b" && make -n -W fftools/ffprobe.o V=1 "ffprobe_g$x" | grep -e "-o ffprobe_g$x ") || return 1
  l=${l/-o ffprobe_g$x /-o probe-only/ffprobe_g$x probe-only/allcodecs.o probe-only/allformats.o }
  (cd "$b" && bash -c "$l" && "$strip" -o "$dest" "probe-only/ffprobe_g$x")
}

# trial_encode WORK FFMPEG FFPROBE [RUNNER...]: a short AV1 and Opus encode into MP4, read back
# and decoded again by the engine itself (RUNNER runs a program of another system, e.g. Wine).
trial_encode() {
  local w=$1 ffmpeg=$2 ffprobe=$3 probe
  shift 3
  head -c $((128 * 128 * 3 / 2 * 8)) /dev/zero >"$w/smoke.yuv"
  head -c $((48000 * 2 * 2 / 2)) /dev/zero >"$w/smoke.pcm"
  (cd "$w" && step "the trial encode" "$@" "$ffmpeg" -hide_banner -nostdin -y -loglevel error \
    -f rawvideo -pix_fmt yuv420p -s 128x128 -r 16 -i smoke.yuv \
    -f s16le -ar 48000 -ac 2 -i smoke.pcm \
    -vf "scale=w=64:h=64:flags=lanczos,setsar=1,format=yuv420p10le" \
    -c:v libsvtav1 -preset 12 -b:v 100000 -c:a libopus -b:a 64000 -ar 48000 -ac 1 \
    -movflags +faststart+write_colr smoke.mp4)
  probe=$(cd "$w" && "$@" "$ffprobe" -v error -count_frames \
    -show_entries stream=codec_name,width,height,nb_read_frames -of compact smoke.mp4) ||
    fail "ffprobe could not read the trial encode."
  grep -q 'codec_name=av1|width=64|height=64|nb_read_frames=8' <<<"$probe" &&
    grep -q 'codec_name=opus' <<<"$probe" ||
    fail "the trial encode did not read back as 8 AV1 frames of 64x64 and Opus: $probe"
}
