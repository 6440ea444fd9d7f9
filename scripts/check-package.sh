#!/usr/bin/env bash
# Packs the package and installs the tarball into fresh projects, as a user
# would, then uses it there (require, import, the corvit command):
#   1. a tarball without the prebuilt module: the install builds from source
#      with this machine's compiler and CMake;
#   2. a tarball with the prebuilt module (npm run prebuild), installed with
#      a PATH that holds no compiler, no CMake and no make: the install keeps
#      the prebuilt module and builds nothing.
# Needs the npm registry (or npm's cache) for the package's dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/corvit-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== packing"
bash scripts/prebuild.sh >"$work/prebuild.log" 2>&1 || { cat "$work/prebuild.log"; exit 1; }
mkdir "$work/packed"
npm pack --ignore-scripts --pack-destination "$work/packed" >/dev/null 2>"$work/pack.log"
mv "$work/packed"/corvit-*.tgz "$work/with-prebuilt.tgz"
# The same files without the prebuilt module.
mkdir "$work/unpacked"
tar -xzf "$work/with-prebuilt.tgz" -C "$work/unpacked"
rm -rf "$work/unpacked/package/prebuilds"
(cd "$work/unpacked/package" && npm pack --ignore-scripts --pack-destination "$work/packed" >/dev/null 2>>"$work/pack.log")
mv "$work/packed"/corvit-*.tgz "$work/source-only.tgz"
tar -tzf "$work/with-prebuilt.tgz" >"$work/with-prebuilt.files"
tar -tzf "$work/source-only.tgz" >"$work/source-only.files"
grep -qx 'package/prebuilds/linux-x64/Corvit.node' "$work/with-prebuilt.files"
if grep -q '^package/prebuilds/' "$work/source-only.files"; then echo "the source tarball holds prebuilds"; exit 1; fi
echo "tarballs: $(wc -l <"$work/source-only.files") files from source, $(wc -l <"$work/with-prebuilt.files") with the prebuilt module"

# What a user's program does with the installed package.
cat >"$work/use.js" <<'EOF'
const { info } = require('corvit');
info().then((r) => {
  const keys = Object.keys(r).join(',');
  if (keys !== 'isVM,brand,type,conclusion,percentage,detectedTechniques,layers') throw new Error(`result keys: ${keys}`);
  process.stdout.write(JSON.stringify(r, null, 2) + '\n');
});
EOF
cat >"$work/use.mjs" <<'EOF'
import { info } from 'corvit';
const r = await info({ techniques: { only: ['GPU_CAPABILITIES'] } });
if (r.conclusion !== 'Running on bare metal') throw new Error(JSON.stringify(r));
EOF

# install_and_use NAME TARBALL PATH: a fresh project that installs TARBALL
# with PATH, then uses it.
install_and_use() {
  local name=$1 tarball=$2 path=$3 dir="$work/$1"
  mkdir "$dir"
  # "npm run tools" runs with the PATH that npm gives the package's install
  # step: it shows which build tools that step could have found.
  cat >"$dir/package.json" <<EOF
{ "name": "$name", "version": "1.0.0", "private": true,
  "scripts": { "tools": "for t in cc c++ gcc g++ clang cmake make ninja; do command -v \$t || true; done" } }
EOF
  echo "== $name: npm install $(basename "$tarball")"
  (cd "$dir" && PATH=$path npm install --no-audit --no-fund --prefer-offline --foreground-scripts "$tarball") \
    >"$dir/install.log" 2>&1 || { cat "$dir/install.log"; return 1; }
  grep '^corvit: ' "$dir/install.log"
  (cd "$dir" && PATH=$path npm run --silent tools >tools-seen)
  cp "$work/use.js" "$work/use.mjs" "$dir/"
  (cd "$dir" && PATH=$path node use.js >from-require.json)
  (cd "$dir" && PATH=$path node use.mjs)
  local status=0
  (cd "$dir" && PATH=$path npx --no-install corvit --json >from-command.json) || status=$?
  cmp "$dir/from-require.json" "$dir/from-command.json"
  local expected
  expected=$(node -p "require('$dir/from-require.json').isVM ? 0 : 1")
  [ "$status" = "$expected" ] || { echo "corvit exited with $status, expected $expected"; return 1; }
  [ "$(cd "$dir" && PATH=$path npx --no-install corvit --version)" = "$(node -p "require('$repo/package.json').version")" ]
  echo "$name: $(node -p "const r = require('$dir/from-require.json'); r.conclusion + ' (' + r.percentage + '%)'")"
}

echo "== install from source, with the compiler and CMake"
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) install_and_use from-source "$work/source-only.tgz" "$PATH"
grep -q 'no prebuilt module; building from source' "$work/from-source/install.log"
test -f "$work/from-source/node_modules/corvit/build/Release/Corvit.node"

echo "== install with the prebuilt module, no compiler, no CMake, no make"
tools="$work/tools"
mkdir "$tools"
for t in node npm npx sh bash env cat ls mkdir rm cp mv ln chmod sed grep tr uname dirname basename; do
  p=$(command -v "$t") && ln -s "$p" "$tools/$t"
done
for t in cc c++ gcc g++ clang cmake make ninja; do
  if PATH=$tools command -v "$t" >/dev/null 2>&1; then echo "$t is still on the restricted PATH"; exit 1; fi
done
install_and_use prebuilt "$work/with-prebuilt.tgz" "$tools"
grep -q 'using the prebuilt module' "$work/prebuilt/install.log"
if [ -s "$work/prebuilt/tools-seen" ]; then
  echo "npm scripts could see build tools:"; cat "$work/prebuilt/tools-seen"; exit 1
fi
[ -s "$work/from-source/tools-seen" ] || { echo "the tools check finds nothing even with the full PATH"; exit 1; }
if [ -e "$work/prebuilt/node_modules/corvit/build" ]; then echo "the prebuilt install built something"; exit 1; fi

echo "packaging checks: 2 passed, 0 failed"
