#!/usr/bin/env bash
# Builds the module and keeps a stripped copy as the prebuilt module of this
# platform, prebuilds/linux-x64/Corvit.node, which a tarball packed afterwards
# ships and the install step uses where it loads. npm runs this script before
# "build" too, so `npm run build` refreshes the prebuilt module as well.
set -euo pipefail
cd "$(dirname "$0")/.."

npx cmake-js compile --out build

out=prebuilds/linux-x64
mkdir -p "$out"
cp build/Release/Corvit.node "$out/Corvit.tmp.node"
if command -v strip >/dev/null 2>&1; then strip --strip-unneeded "$out/Corvit.tmp.node"; fi
node -e "if (typeof require(process.argv[1]).info !== 'function') process.exit(1)" "$PWD/$out/Corvit.tmp.node"
mv "$out/Corvit.tmp.node" "$out/Corvit.node"
echo "prebuilt module: $out/Corvit.node"
