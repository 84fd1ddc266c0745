#!/usr/bin/env bash
# Installs warcio.js, the independent WARC reader of the fenwrack-warc tests,
# from the npm registry into a scratch folder (default build-npm), at the
# version the tests were written against.  Usage: install_warcio.sh [DIR]
set -euo pipefail
dir=${1:-build-npm}
version=2.4.11
if [ -f "$dir/node_modules/warcio/package.json" ] &&
   grep -q "\"version\": \"$version\"" "$dir/node_modules/warcio/package.json"; then
    exit 0
fi
mkdir -p "$dir"
npm install --no-audit --no-fund --no-save --prefix "$dir" "warcio@$version" >/dev/null
echo "warcio.js $version in $dir"
