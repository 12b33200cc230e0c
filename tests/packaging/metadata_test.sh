#!/bin/sh
# The desktop entry and the AppStream metadata as the build makes them: both valid, the entry
# opens a given file, and both name the same video types.
# Usage: metadata_test.sh <desktop entry> <metainfo file>
set -eu
entry=$1
meta=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

desktop-file-validate "$entry" || fail "desktop-file-validate"
appstreamcli validate --no-net "$meta" >/dev/null || { appstreamcli validate --no-net "$meta"; fail "appstreamcli validate"; }

grep -qx 'Exec=brevona %f' "$entry" || fail "the entry does not hand the file to the program"
from_entry=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d' | sort)
from_meta=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$meta" | sort)
[ -n "$from_entry" ] || fail "no MimeType in the entry"
echo "$from_entry" | grep -qx video/mp4 || fail "MP4 is not among the types"
[ "$from_entry" = "$from_meta" ] || fail "the entry's types and the metadata's differ"
echo "ok: both valid, $(echo "$from_entry" | wc -l) video types in each"
