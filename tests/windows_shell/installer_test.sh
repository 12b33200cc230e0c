#!/bin/sh
# The Windows installer under Wine, in a Wine prefix of its own: a silent install puts the
# program, its Start-menu entry, its "Open with" entries and its entry among the installed
# programs in place, without touching a video type's default program; the installed program runs
# a test-mode job; a silent uninstall leaves none of it, and leaves what others put there.
# Usage: installer_test.sh <installer.exe> <ffmpeg for making the clip>
set -eu
installer=$1
ffmpeg=$2

tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

wineboot -i >/dev/null 2>&1 || fail "wineboot could not make a prefix"
user=$(wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
home="$WINEPREFIX/drive_c/users/$user"
dir="$home/AppData/Local/Programs/Brevona"
menu="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brevona.lnk"

query() { wine reg query "$1" ${2:+/v "$2"} 2>/dev/null | tr -d '\r'; }
has_key() { wine reg query "$1" >/dev/null 2>&1; }

# Someone else's default program for .mkv and an entry of theirs in its list: both must stay.
wine reg add 'HKCU\Software\Classes\.mkv' /ve /d Other.mkv /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Classes\.mkv\OpenWithProgids' /v Other.mkv /t REG_NONE /f >/dev/null 2>&1

wine "$(winepath -w "$installer")" /S || fail "the silent install failed"
wineserver -w
[ -f "$dir/brevona.exe" ] || fail "no brevona.exe in the user's programs folder"
[ -f "$dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$dir/brevona-cli.exe" ] || fail "no console twin"
[ -f "$menu" ] || fail "no Start-menu entry"

apps='HKCU\Software\Classes\Applications\brevona.exe'
query "$apps\\shell\\open\\command" | grep -qF '\Brevona\brevona.exe" "%1"' ||
  fail "no open command: $(query "$apps\\shell\\open\\command")"
for ext in .mp4 .mov .m4v .avi .mkv .mts .m2ts .mpg .mpeg .wmv .3gp .webm .mxf .dv; do
  query "$apps\\SupportedTypes" "$ext" | grep -qF "$ext" || fail "$ext not among the supported types"
  query "HKCU\\Software\\Classes\\$ext\\OpenWithProgids" Brevona.Video | grep -q Brevona.Video ||
    fail "$ext does not list Brevona to open it"
  # Never the default program of a type.
  if [ "$ext" != .mkv ]; then
    query "HKCU\\Software\\Classes\\$ext" | grep -q '(Default)' && fail "$ext got a default"
  fi
done
query 'HKCU\Software\Classes\.mkv' | grep -q 'Other.mkv' || fail "the .mkv default was changed"
query 'HKCU\Software\Classes\Brevona.Video\shell\open\command' | grep -qF '"%1"' ||
  fail "the file type has no open command"
uninst='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevona'
for value in DisplayName DisplayVersion Publisher DisplayIcon UninstallString; do
  query "$uninst" "$value" | grep -q "$value" || fail "the uninstall entry lacks $value"
done
query "$uninst" DisplayVersion | grep -q '1\.0\.0' || fail "version: $(query "$uninst" DisplayVersion)"

# The installed program runs a job of the test mode.
# A few seconds with sound, some 600 kB, so that 0.3 MB needs a real job.
"$ffmpeg" -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=3 \
  -f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -crf 12 -pix_fmt yuv420p -c:a aac \
  -shortest "$tmp/clip.mp4" || fail "could not make the clip"
mkdir "$tmp/out"
wine "$dir/brevona.exe" --test "$(winepath -w "$tmp/clip.mp4")" 0.3 "$(winepath -w "$tmp/out")" \
  >/dev/null 2>&1 || fail "the installed program's job ended with an error status"
report="$tmp/out/Brevona_test_report.txt"
grep -q '^RESULT: OK ' "$report" || fail "the installed program's job: $(grep RESULT "$report")"
ls "$tmp/out"/clip_Brevona_*.mp4 >/dev/null 2>&1 || fail "no result file"

wine "$dir/uninstall.exe" /S || fail "the silent uninstall failed"
wineserver -w
[ ! -e "$dir" ] || fail "the program's folder is still there: $(ls -A "$dir")"
[ ! -e "$menu" ] || fail "the Start-menu entry is still there"
has_key "$apps" && fail "the program's Open-with entry is still there"
has_key 'HKCU\Software\Classes\Brevona.Video' && fail "the file type is still there"
has_key "$uninst" && fail "the uninstall entry is still there"
for ext in .mp4 .mov .m4v .avi .mts .m2ts .mpg .mpeg .wmv .3gp .webm .mxf .dv; do
  has_key "HKCU\\Software\\Classes\\$ext" && fail "$ext is still there"
done
query 'HKCU\Software\Classes\.mkv' | grep -q 'Other.mkv' || fail "the .mkv default went"
query 'HKCU\Software\Classes\.mkv\OpenWithProgids' | grep -q 'Other.mkv' ||
  fail "someone else's .mkv entry went"
query 'HKCU\Software\Classes\.mkv\OpenWithProgids' | grep -q 'Brevona' && fail ".mkv still lists Brevona"
echo "installer test passed"
