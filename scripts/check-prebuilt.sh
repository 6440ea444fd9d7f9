#!/usr/bin/env bash
# Checks prebuilt modules (default: those in prebuilds/), x86-64 or arm64
# as their ELF header says:
#   - the highest GLIBC_ symbol version it needs is at most the floor of the
#     platform packages (scripts/platform-package.js: 2.28, that of the
#     official Node.js 18 to 26 binaries);
#   - it needs no C++ runtime of the system (no libstdc++, no libgcc_s);
#   - it exports the Node-API entry points and nothing else;
#   - it loads and answers info() with the official Node.js 18, 24 and 26 of
#     its processor on Debian 11's glibc 2.31: an x86-64 module inside a Debian
#     11 root that holds no compiler, an arm64 one under qemu-aarch64-static
#     on an ARMv8.0 processor with the arm64 glibc and libstdc++ of Debian 11
#     (libc6-arm64-cross and libstdc++6-arm64-cross, in the build root;
#     arm64_runner of scripts/ci-cache.sh).
#
#   bash scripts/check-prebuilt.sh [MODULE]...
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-cache.sh
[ $# -gt 0 ] || set -- prebuilds/corvit.*.node
floor=$(node -p "require('./scripts/platform-package.js').GLIBC_FLOOR")

for module in "$@"; do
  module=$(realpath "$module")
  machine=$(readelf -h "$module" | sed -n 's/^ *Machine: *//p')
  case $machine in
    *X86-64) cpu=x64 ;;
    AArch64) cpu=arm64 ;;
    *) echo "$module: a module for $machine"; exit 1 ;;
  esac
  echo "== $module ($cpu, $(stat -c %s "$module") bytes)"

  needed=$(objdump -T "$module" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -Vu | tail -1)
  if [ "$(printf '%s\n%s\n' "$needed" "$floor" | sort -V | tail -1)" != "$floor" ]; then
    echo "the module needs GLIBC_$needed, above $floor:"
    objdump -T "$module" | grep "GLIBC_$needed"
    exit 1
  fi
  echo "glibc: needs GLIBC_$needed at most (floor $floor)"

  libs=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
  for lib in $libs; do
    case $lib in
      libc.so.6|libm.so.6|libpthread.so.0|libdl.so.2|librt.so.1|ld-linux-x86-64.so.2|ld-linux-aarch64.so.1) ;;
      *) echo "the module needs $lib"; exit 1 ;;
    esac
  done
  echo "libraries: $libs"

  exports=$(nm -D --defined-only --format=posix "$module" | awk '{print $1}' | sort | tr '\n' ' ')
  if [ "$exports" != "napi_register_module_v1 node_api_module_get_api_version_v1 " ]; then
    echo "the module exports more or less than the Node-API entry points: $exports"
    exit 1
  fi
  echo "exports: $exports"

  # The module and the Node binaries go into the folder check of the root,
  # $in for what runs there.
  if [ $cpu = x64 ]; then
    root=$(bullseye_root run) in=/check
    for t in cc c++ gcc g++ clang cmake make ld as; do
      if in_root "$root" sh -c "command -v $t" >/dev/null 2>&1; then echo "the Debian 11 root holds $t"; exit 1; fi
    done
    where="Debian 11 root, no compiler"
    run() { in_root "$root" "$@"; }
  else
    root=$(bullseye_root build); in=$root/check
    where="qemu-aarch64-static, Cortex-A72, Debian 11's arm64 libraries"
    runner=$(arm64_runner)
    run() { "$runner" "$@"; }
  fi
  rm -rf "$root/check" && mkdir -p "$root/check"
  cp "$module" "$root/check/Corvit.node"
  for v in 18 24 26; do
    cp "$(official_node "$v" "$cpu")" "$root/check/node$v"
    answer=$(run "$in/node$v" -e "require('$in/Corvit.node').info().then((r) => console.log(process.version +
      ' on glibc ' + process.report.getReport().header.glibcVersionRuntime + ': ' + JSON.stringify(r)));")
    echo "$where, official node $answer"
    case $answer in "v$v."*' on glibc 2.31: '*'"conclusion"'*) ;; *) echo "no answer from info()"; exit 1 ;; esac
  done
  rm -rf "$root/check"
done
