#!/usr/bin/env bash
# Checks a prebuilt module (default: that of @corvit/linux-x64-gnu):
#   - the highest GLIBC_ symbol version it needs is at most 2.28, the floor
#     of the official Node.js 18 to 24 binaries;
#   - it needs no C++ runtime of the system (no libstdc++, no libgcc_s);
#   - it exports the Node-API entry points and nothing else;
#   - it loads and answers info() inside a Debian 11 root that holds no
#     compiler, with the official Node.js 18 and 24 binaries.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ci-cache.sh
module=$(realpath "${1:-npm/linux-x64-gnu/corvit.linux-x64-gnu.node}")

floor=2.28
needed=$(objdump -T "$module" | grep -o 'GLIBC_[0-9][0-9.]*' | sed 's/GLIBC_//' | sort -Vu | tail -1)
if [ "$(printf '%s\n%s\n' "$needed" "$floor" | sort -V | tail -1)" != "$floor" ]; then
  echo "the module needs GLIBC_$needed, above $floor:"
  objdump -T "$module" | grep "GLIBC_$needed"
  exit 1
fi
echo "glibc: needs GLIBC_$needed at most (floor $floor)"

libs=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
for lib in $libs; do
  case $lib in libc.so.6|libm.so.6|libpthread.so.0|libdl.so.2|librt.so.1|ld-linux-x86-64.so.2) ;;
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

root=$(bullseye_root run)
for t in cc c++ gcc g++ clang cmake make ld as; do
  if in_root "$root" sh -c "command -v $t" >/dev/null 2>&1; then echo "the Debian 11 root holds $t"; exit 1; fi
done
rm -rf "$root/work" && mkdir -p "$root/work"
cp "$module" "$root/work/Corvit.node"
for v in 18 24; do
  cp "$(official_node "$v")" "$root/work/node$v"
  answer=$(in_root "$root" "/work/node$v" -e "
    const m = require('/work/Corvit.node');
    m.info().then((r) => console.log(process.version + ': ' + JSON.stringify(r)));")
  echo "Debian 11 root (glibc $(in_root "$root" ldd --version | awk 'NR == 1 {print $NF}'), no compiler, official node $answer"
  case $answer in v$v.*'"conclusion"'*) ;; *) echo "no answer from info()"; exit 1 ;; esac
done
rm -rf "$root/work"
