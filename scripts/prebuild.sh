#!/usr/bin/env bash
# Builds the prebuilt modules of the platform packages, prebuilds/corvit.TARGET.node
# (TARGET linux-x64-gnu and linux-arm64-gnu), inside a Debian 11 (bullseye)
# root made with debootstrap (g++ 10 and, for arm64, bullseye's
# g++-aarch64-linux-gnu; glibc 2.31), with the C++ runtime linked in and only
# the Node-API entry points exported, then checks each
# (scripts/check-prebuilt.sh): the module loads wherever the official
# Node.js 18 to 26 binaries run, glibc 2.28 and later. Needs root
# (debootstrap, chroot), and builds the roots once into the cache
# (scripts/ci-cache.sh).
#
#   bash scripts/prebuild.sh [x64|arm64]...   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/ci-cache.sh

[ $# -gt 0 ] || set -- x64 arm64
for cpu in "$@"; do
  case $cpu in x64|arm64) ;; *) echo "usage: scripts/prebuild.sh [x64|arm64]..." >&2; exit 2 ;; esac
done

root=$(bullseye_root build)
node=$(official_node 18)

# The sources and the build tools, copied into the root.
work=$root/work/corvit
rm -rf "$root/work" && mkdir -p "$work/node_modules"
cp -a CMakeLists.txt package.json cmake registry binding engine support techniques "$work/"
for m in node_modules/*; do
  case ${m#node_modules/} in typescript|fast-check|pure-rand|.*) ;; *) cp -a "$m" "$work/node_modules/" ;; esac
done
mkdir -p "$root/usr/local/bin" prebuilds
cp "$node" "$root/usr/local/bin/node"

for cpu in "$@"; do
  target=linux-$cpu-gnu
  out=prebuilds/corvit.$target.node
  # What differs between the targets: the compiler (a cross-compiler for
  # arm64, by cmake/aarch64-linux-gnu.cmake) and its strip.
  case $cpu in
    x64) cross='' strip=strip ;;
    arm64) cross='-a arm64 --CDCMAKE_TOOLCHAIN_FILE=/work/corvit/cmake/aarch64-linux-gnu.cmake' strip=aarch64-linux-gnu-strip ;;
  esac
  echo "== building $out in the Debian 11 root ($root)"
  in_root "$root" CMAKE_BUILD_PARALLEL_LEVEL="$(nproc)" sh -c \
    "cd /work/corvit && node node_modules/cmake-js/bin/cmake-js compile --out build-$cpu $cross &&
     $strip --strip-unneeded build-$cpu/Release/Corvit.node" >"$root/work/build-$cpu.log" 2>&1 \
    || { cat "$root/work/build-$cpu.log"; exit 1; }
  cp "$work/build-$cpu/Release/Corvit.node" "$out.tmp"
  bash scripts/check-prebuilt.sh "$out.tmp"
  mv "$out.tmp" "$out"
  echo "prebuilt module: $repo/$out ($(stat -c %s "$out") bytes)"
done
rm -rf "$root/work"
