#!/usr/bin/env bash
# Browser tests: Debian's chromium, and the npm package playwright-core at the version pinned in
# tests/web/package-lock.json, installed into tests/web/node_modules without install scripts.
set -euo pipefail
source "$ROOT/scripts/lib/apt.sh"
ensure_debs chromium
# node and npm come with 10-build-tools; a NodeSource nodejs package carries its own npm.
command -v node >/dev/null || ensure_debs nodejs
command -v npm >/dev/null || ensure_debs npm

WEB="$ROOT/tests/web"
wanted="$(node -p 'require(process.argv[1]).packages["node_modules/playwright-core"].version' "$WEB/package-lock.json")"
installed="$WEB/node_modules/playwright-core/package.json"
if [ -f "$installed" ] && [ "$(node -p 'require(process.argv[1]).version' "$installed")" = "$wanted" ]; then
  exit 0
fi
(cd "$WEB" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
echo "setup: playwright-core $wanted installed in $WEB/node_modules"
