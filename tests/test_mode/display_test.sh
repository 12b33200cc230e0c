#!/bin/sh
# The test mode on a desktop: a start that fails must not wait on a message box. It says why on
# standard error and in a fresh report, and ends. `timeout` only keeps a waiting program from
# holding up the run; the time it takes is not checked.
set -u
prog=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/out"
printf 'an older report\nRESULT: OK old.mp4\n' >"$dir/out/Brevona_test_report.txt"

TMPDIR="$dir/missing" timeout 120 "$prog" --test "$dir/clip.mp4" 2 "$dir/out" 2>"$dir/err"
rc=$?
if [ "$rc" -ne 0 ]; then
  echo "exit status $rc (124: it was still waiting, on a dialog)"
  exit 1
fi
if ! grep -q '^Brevona test: Cannot create a temporary folder: ' "$dir/err"; then
  echo "standard error does not say why:"; cat "$dir/err"; exit 1
fi
if ! tail -n 1 "$dir/out/Brevona_test_report.txt" |
    grep -q '^RESULT: ERROR Cannot create a temporary folder: '; then
  echo "the report is not this run's:"; cat "$dir/out/Brevona_test_report.txt"; exit 1
fi
echo "ok"
