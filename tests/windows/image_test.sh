#!/usr/bin/env bash
# The Windows program file: PE32+, the GUI subsystem (its console twin: the console one), only
# Windows' own DLLs imported, and its resources: icon 1 (one 256x256 PNG of 32 bits per pixel), the
# application manifest and the version block.
# Usage: image_test.sh <brevona.exe> <brevona-cli.exe> <objdump> <windres>
set -euo pipefail
exe=$1
cli=$2
objdump=$3
windres=$4
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

# Windows' own libraries (the C runtime msvcrt.dll is part of every Windows since XP).
system_dlls='^(KERNEL32|USER32|ADVAPI32|SHELL32|msvcrt|ole32|OLEAUT32|GDI32|COMCTL32|WS2_32|bcrypt|ntdll)\.dll$'
for program in "$exe" "$cli"; do
  headers=$("$objdump" -p "$program")
  grep -q 'Magic.*020b.*(PE32+)' <<<"$headers" || fail "$program is not PE32+"
  while read -r dll; do
    [[ $dll =~ $system_dlls ]] || fail "$program imports $dll, not a Windows system DLL"
  done < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
done
grep -q 'Subsystem.*(Windows GUI)' <<<"$("$objdump" -p "$exe")" || fail "$exe is not a GUI program"
grep -q 'Subsystem.*(Windows CUI)' <<<"$("$objdump" -p "$cli")" || fail "$cli is not a console program"

rc=$("$windres" -i "$exe" -O rc)
grep -q '^1 14 /\* RT_GROUP_ICON \*/' <<<"$rc" || fail "no icon group 1"
grep -q '"\\000\\000\\000\\000", 1, 32,' <<<"$rc" || fail "icon 1 is not one 256x256 image of 32 bits"
grep -q '0x474e5089L' <<<"$rc" || fail "icon 1 is not in PNG form"
grep -q '^1 24 /\* RT_MANIFEST \*/' <<<"$rc" || fail "no application manifest"
manifests=$(grep -c '/\* RT_MANIFEST \*/' <<<"$rc")
[ "$manifests" -eq 1 ] || fail "$manifests manifests"
for want in '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' '>true</dpiAware>' \
  '>permonitorv2,system</dpiAwareness>' '>true</longPathAware>' 'level=""asInvoker""' \
  'uiAccess=""false""' 'Microsoft.Windows.Common-Controls"" version=""6.0.0.0""'; do
  grep -qF "$want" <<<"$rc" || fail "the manifest lacks $want"
done
for want in 'FILEVERSION 1, 0, 0, 0' 'PRODUCTVERSION 1, 0, 0, 0' '"ProductName", "Brevona"' \
  '"FileVersion", "1.0.0"' '"ProductVersion", "1.0.0"' '"OriginalFilename", "Brevona.exe"' \
  '"FileDescription", L"Brevona \x2013 shrink videos to email size"' '"CompanyName", "'; do
  grep -qF "$want" <<<"$rc" || fail "the version block lacks $want"
done

# The licence notice names the web view this build shows its page in, not the Linux one.
for program in "$exe" "$cli"; do
  grep -qaF 'Microsoft Edge WebView2 runtime' "$program" || fail "$program's notice lacks WebView2"
  ! grep -qaF 'WebKitGTK' "$program" || fail "$program's notice names WebKitGTK"
done

[ "$fails" -eq 0 ] || exit 1
echo "the program files are as they should be"
