#!/usr/bin/env bash
# Runs the page tests in headless Chromium. Installs the pinned npm packages from the lock file
# when they are missing or differ from it.
#   CHROMIUM    the browser to drive (default: `chromium` on PATH)
#   PAGE_SHOTS    where the screenshots go (default: build/page-shots in the repository)
#   PAGE_SCRIPTS  the build's page_scripts program, which prints the host's start-up scripts
#                 (ctest sets it; default: the one in build/test)
set -euo pipefail
cd "$(dirname "$0")"

fail() { echo "page tests: $*" >&2; exit 1; }

command -v node >/dev/null 2>&1 || fail "node is missing (scripts/deps.sh installs it)"
command -v npm >/dev/null 2>&1 || fail "npm is missing (scripts/deps.sh installs it)"
if [ -n "${CHROMIUM:-}" ]; then
  [ -x "$CHROMIUM" ] || fail "CHROMIUM=$CHROMIUM is not an executable"
else
  command -v chromium >/dev/null 2>&1 || fail "chromium is missing (scripts/deps.sh installs it)"
fi
PAGE_SCRIPTS=${PAGE_SCRIPTS:-$(pwd)/../../build/test/tests/page/page_scripts}
[ -x "$PAGE_SCRIPTS" ] || fail "PAGE_SCRIPTS=$PAGE_SCRIPTS is not an executable (build the project first)"
export PAGE_SCRIPTS

installed() {
  node -e '
    const want = require("./package-lock.json").packages["node_modules/playwright-core"].version;
    process.exit(require("./node_modules/playwright-core/package.json").version === want ? 0 : 1);
  ' 2>/dev/null
}
# Never lets a package fetch a browser of its own: Debian's chromium is the one under test.
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
if ! installed; then
  npm ci --no-audit --no-fund --loglevel=error
fi

exec node --test ./*.test.mjs
