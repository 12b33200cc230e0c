#!/usr/bin/env bash
# Builds the .deb, validates its desktop entry and AppStream metadata, installs it (over an
# earlier version too), runs the installed program, checks its window class under a virtual
# display, and purges it again, checking that nothing of it is left. Needs root (apt-get).
# Usage: packaging/check.sh [build-folder]
#   BREVONA_PACKAGE_CMAKE_ARGS: cmake settings of the build (default: the static engine, as the
#   package ships it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/package}
[ "$(id -u)" -eq 0 ] || { echo "packaging/check.sh: run as root (it installs the package)" >&2; exit 1; }

work=$(mktemp -d)
cleanup() {
  dpkg -s brevona >/dev/null 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get purge -y -q brevona >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
step() { printf '\n== %s\n' "$*"; }

step "build"
# shellcheck disable=SC2086
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVONA_TESTS=OFF \
  -DBREVONA_BENCH=OFF ${BREVONA_PACKAGE_CMAKE_ARGS--DBREVONA_ENGINE=static} >/dev/null
cmake --build "$build" --target brevona -j "$(nproc)"
app_id=$(sed -n 's/^BREVONA_APP_ID:STRING=//p' "$build/CMakeCache.txt")

pack() { # version -> path of the .deb
  cmake -S "$root" -B "$build" -DBREVONA_PACKAGE_VERSION="$1" >/dev/null
  (cd "$build" && cpack -G DEB >/dev/null)
  mv "$build/brevona_$1_amd64.deb" "$work/"
  echo "$work/brevona_$1_amd64.deb"
}
old_deb=$(pack 0.9.0)
deb=$(pack 1.0.0)
ls -l "$deb"

step "validate the desktop entry and the metadata"
mkdir "$work/stage"
dpkg-deb -x "$deb" "$work/stage"
desktop-file-validate "$work/stage/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "$work/stage/usr/share/metainfo/$app_id.metainfo.xml"
dpkg-deb -f "$deb" Package Version Depends Homepage Maintainer

step "install an earlier version, then this one over it"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$old_deb" >/dev/null
dpkg -L brevona | sort >"$work/old.list"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --allow-downgrades "$deb" >/dev/null
dpkg -L brevona | sort >"$work/files.list"
[ "$(dpkg-query -W -f='${Version}' brevona)" = 1.0.0 ] || { echo "not upgraded" >&2; exit 1; }
stray=$(comm -23 "$work/old.list" "$work/files.list" | while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done || true)
[ -z "$stray" ] || { echo "stray files after the upgrade: $stray" >&2; exit 1; }

step "run the installed program's test mode"
command -v brevona
ffmpeg -v error -f lavfi -i "testsrc2=size=160x120:rate=10,noise=alls=30:allf=t+u" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 2 -c:v libx264 -preset ultrafast -crf 10 \
  -c:a aac -shortest "$work/clip.mp4"
mkdir "$work/out" "$work/tmp"
size=$(stat -c %s "$work/clip.mp4")
target=$(python3 -c "print(round($size / 3 / 1048576, 2))")
TMPDIR="$work/tmp" env -u DISPLAY brevona --test "$work/clip.mp4" "$target" "$work/out"
grep -a '^RESULT: OK ' "$work/out/Brevona_test_report.txt"
[ -z "$(ls -A "$work/tmp")" ] || { echo "the installed program left files behind" >&2; exit 1; }

step "the window's class matches the desktop entry"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -euo pipefail
  TMPDIR='"$work/tmp"' brevona & pid=$!
  for _ in $(seq 1 100); do
    win=$(xdotool search --sync --onlyvisible --name "^Brevona$" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.2
  done
  class=$(xprop -id "$win" WM_CLASS)
  echo "$class"
  python3 '"$root"'/tests/window_app/close_window.py "$win" || kill "$pid"
  wait "$pid" || true
  [ "$class" = "WM_CLASS(STRING) = \"'"$app_id"'\", \"'"$app_id"'\"" ]
'
wmclass=$(sed -n 's/^StartupWMClass=//p' "$work/stage/usr/share/applications/$app_id.desktop")
[ "$wmclass" = "$app_id" ]

step "purge: nothing of the package is left"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q brevona >/dev/null
left=$(while read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done <"$work/files.list" || true)
[ -z "$left" ] || { echo "left after purge: $left" >&2; exit 1; }
for d in /usr/share/doc/brevona; do [ ! -e "$d" ] || { echo "left after purge: $d" >&2; exit 1; }; done
echo "package size: $(stat -c %s "$deb") bytes; installed program: $(stat -c %s "$work/stage/usr/bin/brevona") bytes"
echo "package check passed"
