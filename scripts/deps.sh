#!/usr/bin/env bash
# Installs what building, running and testing Brevona needs on Debian 12.
# Usage: scripts/deps.sh [--windows] [--always]   (without --always it does nothing when all is
# installed; --windows adds what the Windows build and its tests under Wine need)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev zlib1g-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg
  xvfb xauth x11-utils xdotool
  # a private session bus for the window test; the window_app test's helper
  dbus-daemon python3
  # the format check and clang-tidy: one pinned LLVM (another clang-format lays some constructs
  # out differently; clang-tidy 14 cannot read C++23 and GCC 12's <expected>)
  clang-format-19 clang-tidy-19
  # Chinese and Japanese letters in the page and window tests and the window screenshots, as a
  # desktop has them
  fonts-wqy-microhei
  chromium nodejs
  locales
  desktop-file-utils appstream dpkg-dev file
  # the static engine's build (resources/engine/static): its assembler, the build tool of dav1d
  # and Opus, and the source packages' unpacking
  nasm meson xz-utils
  # the Windows engine's cross build (resources/engine/windows) and Wine, which runs it
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev
  wine64 wine
)

# The Windows build (scripts/build-windows.sh) adds its cross compiler, Windows' zlib and Wine,
# which runs its tests.
if [ "${1:-}" = "--windows" ]; then
  packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
             wine wine64 gzip)
  # the installer
  packages+=(nsis)
  shift
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ "${1:-}" = "--always" ] || [ "${#missing[@]}" -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${packages[@]}"
fi

# Debian's nodejs comes without npm; other builds of nodejs bring their own.
if ! command -v npm >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends npm
fi

# The tests prove that no number depends on the process locale, under a German one.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo_cmd[@]}" locale-gen >/dev/null
fi
