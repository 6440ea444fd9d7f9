#!/usr/bin/env bash
# Builds the prebuilt module of the platform package @corvit/linux-x64-gnu,
# npm/linux-x64-gnu/corvit.linux-x64-gnu.node, inside a Debian 11 (bullseye)
# root made with debootstrap (g++ 10, glibc 2.31), with the C++ runtime
# linked in and only the Node-API entry points exported, then checks it
# (scripts/check-prebuilt.sh): the module loads wherever the official Node.js
# 18 to 24 binaries run, glibc 2.28 and later. Needs root (debootstrap,
# chroot), and builds the roots once into the cache (scripts/ci-cache.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/ci-cache.sh

out=npm/linux-x64-gnu/corvit.linux-x64-gnu.node
root=$(bullseye_root build)
node=$(official_node 18)

# The sources and the build tools, copied into the root.
work=$root/work/corvit
rm -rf "$root/work" && mkdir -p "$work/node_modules"
cp -a CMakeLists.txt package.json binding engine registry support techniques "$work/"
for m in node_modules/*; do
  case ${m#node_modules/} in typescript|fast-check|pure-rand|.*) ;; *) cp -a "$m" "$work/node_modules/" ;; esac
done
mkdir -p "$root/usr/local/bin"
cp "$node" "$root/usr/local/bin/node"

echo "== building $out in the Debian 11 root ($root)"
in_root "$root" CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" sh -c \
  'cd /work/corvit && node node_modules/cmake-js/bin/cmake-js compile --out build &&
   strip --strip-unneeded build/Release/Corvit.node' >"$root/work/build.log" 2>&1 \
  || { cat "$root/work/build.log"; exit 1; }
cp "$work/build/Release/Corvit.node" "$out.tmp"
bash scripts/check-prebuilt.sh "$out.tmp"
mv "$out.tmp" "$out"
rm -rf "$root/work"
echo "prebuilt module: $repo/$out ($(stat -c %s "$out") bytes)"
