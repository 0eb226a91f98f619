#!/usr/bin/env bash
# Builds node's odbc package (pinned in tests/apps/node/package-lock.json) for the application
# tests, from source against unixODBC (unixodbc-dev). node-gyp is given the headers of the node that
# is installed, so nothing is downloaded but the packages from the npm registry.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
app="$here/tests/apps/node"

[ -d "$app/node_modules/odbc" ] && exit 0
if ! command -v node >/dev/null 2>&1; then
  echo "node is not installed: the node application test will be skipped" >&2
  exit 0
fi
nodedir=""
for prefix in "$(dirname "$(dirname "$(node -p process.execPath)")")" /usr /usr/local; do
  if [ -f "$prefix/include/node/node.h" ]; then
    nodedir="$prefix"
    break
  fi
done
if [ -z "$nodedir" ]; then
  echo "the headers of node $(node --version) were not found (Debian: libnode-dev)" >&2
  exit 1
fi
cd "$app"
npm_config_build_from_source=true npm_config_nodedir="$nodedir" \
  npm ci --no-audit --no-fund --loglevel=error
