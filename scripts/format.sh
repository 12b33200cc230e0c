#!/usr/bin/env bash
# Formats every C++ file of the project with the one pinned clang-format, so that every machine
# and CI agree on the layout (.clang-format holds the style).
# Usage: scripts/format.sh [--check]
#   --check  change nothing: list the files whose layout differs and fail if there are any
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Another version lays some constructs out differently; scripts/deps.sh installs this one.
clang_format=clang-format-19
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "format.sh: $clang_format not found; bash scripts/deps.sh installs it" >&2
  exit 2
fi

check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: scripts/format.sh [--check]" >&2; exit 2 ;;
esac

# Tracked and new (not ignored) files, so build folders, installed npm packages and generated
# sources stay out.
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  app engine common i18n tests bench resources |
  grep -E '\.(cpp|cc|cxx|h|hh|hpp)$' | sort -u)
[ "${#files[@]}" -gt 0 ] || { echo "format.sh: no C++ files found" >&2; exit 2; }

if ! $check; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$clang_format" -i --style=file
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  "$clang_format" --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ "${#differ[@]}" -gt 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "format.sh: ${#differ[@]} of ${#files[@]} files differ from .clang-format;" \
    "bash scripts/format.sh formats them" >&2
  exit 1
fi
echo "format.sh: all ${#files[@]} files follow .clang-format"
