#!/usr/bin/env bash
# The Windows program end to end under Wine, with the Windows engine it holds: the test mode on a
# short clip with sound (plain names; blanks and non-ASCII letters; a path longer than 260
# characters), the odd inputs, a job cancelled with Ctrl-C in the middle, a run killed in the
# middle and the next start, and the terminal command's JSON line from both programs. The results
# are read back with the Linux ffprobe and decoded by the Linux ffmpeg. Every run must leave nothing
# in Wine's temporary folder and no engine behind.
# Usage: program_test.sh <brevona.exe> <brevona-cli.exe>
set -euo pipefail
exe=$(realpath "$1")
cli=$(realpath "$2")
wine=${BREVONA_WINE:-wine}
for tool in "$wine" ffmpeg ffprobe winepath; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash scripts/deps.sh --windows)"; exit 1; }
done

work=$(mktemp -d)
export WINEPREFIX=${BREVONA_WINEPREFIX:-$work/prefix}
export WINEDEBUG=-all
fails=0
cleanup() {
  WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { echo "ok: $*"; }

"$wine" cmd /c exit 0 >/dev/null 2>&1 || true # makes the prefix
wintemp=$(winepath -u "$("$wine" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')")
[ -d "$wintemp" ] || { echo "FAIL: Wine's temporary folder ($wintemp) not found"; exit 1; }

leftovers() { find "$wintemp" -maxdepth 1 -name 'Brevona-*' | wc -l; }
# An engine program of this test's own Wine prefix (other Wine prefixes may run beside it).
engine_running() {
  local pid
  for pid in $(pgrep -f 'engine.ffmpeg\.exe|engine.ffprobe\.exe' || true); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}

cd "$work"
# Three seconds of moving picture and a tone.
ffmpeg -v error -f lavfi -i testsrc2=size=640x360:rate=25:duration=3 \
  -f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -preset veryfast -b:v 2M \
  -c:a aac -b:a 128k -shortest -y clip.mp4

# Runs the test mode on $1 into folder $2 and checks the saved file.
check_saved() {
  local src=$1 out=$2 name=$3 rc=0
  "$wine" "$exe" --test "$src" 0.3 "$out" >"$work/stderr.txt" 2>&1 || rc=$?
  local report="$out/Brevona_test_report.txt"
  [ -f "$report" ] || { fail "$name: no report (status $rc): $(cat "$work/stderr.txt")"; return; }
  local line
  line=$(grep -a '^RESULT: ' "$report" | tr -d '\r' || true)
  case "$line" in
    "RESULT: OK "*) ;;
    *) fail "$name: $line $(cat "$work/stderr.txt")"; return ;;
  esac
  # "RESULT: OK <path> size=N ...": the path is a Windows one on Wine's Z: drive.
  local winpath=${line#RESULT: OK }
  winpath=${winpath% size=*}
  local saved
  saved=$(winepath -u "$winpath")
  [ -f "$saved" ] || { fail "$name: $saved is missing"; return; }
  local size
  size=$(stat -c %s "$saved")
  [ "$size" -le $((3 * 1048576 / 10)) ] || fail "$name: $size bytes is over the target"
  local codecs
  codecs=$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$saved" | sort | tr '\n' ' ')
  [ "$codecs" = "av1 opus " ] || fail "$name: streams are '$codecs', not AV1 and Opus"
  local errors
  errors=$(ffmpeg -v error -i "$saved" -f null - 2>&1 | wc -l)
  [ "$errors" -eq 0 ] || fail "$name: decoding printed $errors error lines"
  [ "$(leftovers)" -eq 0 ] || fail "$name: Brevona folders left in the temporary folder"
  pass "$name: $(basename "$saved"), $size bytes, $codecs"
}

check_saved clip.mp4 OUT "plain names"

mkdir -p "Mein Ordner é 日本"
cp clip.mp4 "Mein Ordner é 日本/Clip mit Ä und ü.mp4"
check_saved "Mein Ordner é 日本/Clip mit Ä und ü.mp4" "Ausgabe ø 出力" "blanks and non-ASCII letters"

deep=long
while [ ${#deep} -lt 300 ]; do deep="$deep/Ordner mit einem langen Namen"; done
mkdir -p "$deep"
cp clip.mp4 "$deep/clip.mp4"
[ $((${#work} + ${#deep})) -gt 260 ] || fail "the long path is not long"
check_saved "$deep/clip.mp4" "$deep/out" "a path of $((${#work} + ${#deep})) characters"

# The odd inputs give their error lines, and leave nothing behind.
echo "not a video" >text.txt
: >empty.mp4
mkdir -p folder.mp4
for src in missing.mp4 empty.mp4 text.txt folder.mp4; do
  rm -rf odd
  rc=0
  "$wine" "$exe" --test "$src" 0.3 odd >/dev/null 2>&1 || rc=$?
  line=$(grep -a '^RESULT: ' odd/Brevona_test_report.txt 2>/dev/null | tr -d '\r' || true)
  case "$line" in
    "RESULT: ERROR "?*) pass "$src: $line" ;;
    *) fail "$src: '$line' (status $rc)" ;;
  esac
  [ "$(leftovers)" -eq 0 ] || fail "$src: Brevona folders left in the temporary folder"
done

# Ctrl-C in the middle of an encode: the job stops, the engine goes, the folders go. Wine turns
# SIGINT into the console's Ctrl-C event for a console program: the console twin, as a terminal
# user runs it.
ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=30:duration=40 \
  -f lavfi -i sine=frequency=440:duration=40 -c:v libx264 -preset ultrafast -b:v 4M \
  -c:a aac -shortest -y long.mp4
rm -rf cancelled
"$wine" "$cli" --test long.mp4 1 cancelled >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  engine_running && grep -aq 'progress' cancelled/Brevona_test_report.txt 2>/dev/null && break
  sleep 0.1
done
if ! engine_running; then
  fail "cancel: no encode was seen running"
else
  kill -INT "$pid"
  rc=0
  wait "$pid" || rc=$?
  sleep 1
  if engine_running; then fail "cancel: an engine program still runs"; wineserver -k || true; fi
  [ "$(leftovers)" -eq 0 ] || fail "cancel: Brevona folders left in the temporary folder"
  line=$(grep -a '^RESULT: ' cancelled/Brevona_test_report.txt 2>/dev/null | tr -d '\r' || true)
  case "$line" in
    "RESULT: ERROR "?*) pass "cancel: $line (status $rc)" ;;
    *) fail "cancel: '$line' (status $rc)" ;;
  esac
  ls cancelled/*_Brevona* >/dev/null 2>&1 && fail "cancel: a result was saved"
fi

# A run killed in the middle of an encode: its engine goes with it (the job object), its folders
# stay, and the next start removes them.
rm -rf killed
"$wine" "$cli" --test long.mp4 1 killed >/dev/null 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  engine_running && grep -aq 'progress' killed/Brevona_test_report.txt 2>/dev/null && break
  sleep 0.1
done
if ! engine_running; then
  fail "kill: no encode was seen running"
else
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do engine_running || break; sleep 0.1; done
  if engine_running; then fail "kill: an engine program outlived the program"; wineserver -k || true; fi
  [ "$(leftovers)" -gt 0 ] || fail "kill: the killed run left no folder (the check would prove nothing)"
  "$wine" "$exe" --test missing.mp4 0.3 odd >/dev/null 2>&1 || true
  if [ "$(leftovers)" -eq 0 ]; then
    pass "kill: the engine ended with the program; the next start removed its folders"
  else
    fail "kill: the next start left $(leftovers) Brevona folders"
  fi
fi

# The terminal command's JSON line, from the GUI program and from its console twin.
for program in "$exe" "$cli"; do
  rc=0
  out=$("$wine" "$program" shrink clip.mp4 --size 0.3 --json 2>/dev/null) || rc=$?
  out=$(printf '%s' "$out" | tr -d '\r')
  if [ "$rc" -ne 0 ]; then
    fail "$(basename "$program") shrink: status $rc: $out"
  elif ! printf '%s\n' "$out" | tail -n 1 | python3 -c 'import json,sys; d=json.loads(sys.stdin.read()); sys.exit(0 if d else 1)'; then
    fail "$(basename "$program") shrink: no JSON line: $out"
  else
    pass "$(basename "$program") shrink --json: $(printf '%s\n' "$out" | tail -n 1)"
  fi
  [ "$(leftovers)" -eq 0 ] || fail "shrink: Brevona folders left in the temporary folder"
done

if [ "$fails" -gt 0 ]; then
  echo "$fails check(s) failed"
  exit 1
fi
echo "all checks passed"
