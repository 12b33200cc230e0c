#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy holds the checks) over the project's own C++ sources, in parallel,
# with the compile commands of a build folder; any finding fails.
# Usage: scripts/tidy.sh [BUILD_DIR]   (default build/test; configured and built when needed, as
#   sources include headers the build generates)
# BREVONA_JOBS sets the number of parallel runs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${1:-build/test}
jobs=${BREVONA_JOBS:-$(nproc)}

# An LLVM that reads C++23 and GCC 12's <expected>; scripts/deps.sh installs it.
tidy=clang-tidy-19
run_tidy=run-clang-tidy-19
for tool in "$tidy" "$run_tidy"; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "tidy.sh: $tool not found; bash scripts/deps.sh installs it" >&2
    exit 2
  fi
done

if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$jobs"

# One entry per source file: several test programs compile the same engine source, and checking
# it once is enough.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$db/compile_commands.json" "$root" <<'PY'
import json, os, sys
src, dst, root = sys.argv[1:]
ours = tuple(os.path.join(root, d) + "/" for d in
             ("app", "common", "engine", "i18n", "tests", "bench", "resources"))
seen, keep = set(), []
for entry in json.load(open(src)):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(ours) and path not in seen:
        seen.add(path)
        keep.append(entry)
json.dump(keep, open(dst, "w"), indent=1)
PY

# Headers of the project are checked where they are included; generated ones in build folders
# and system headers are not. GCC 12's std::stable_sort uses std::get_temporary_buffer, which the
# same headers mark deprecated, and clang reports that; the GCC build still reports our own.
"$run_tidy" -clang-tidy-binary "$(command -v "$tidy")" -p "$db" -j "$jobs" -quiet \
  -header-filter="^$root/(app|common|engine|i18n|tests|bench|resources)/" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-deprecated-declarations
