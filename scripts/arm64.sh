#!/usr/bin/env bash
# Builds Corvit for Linux on arm64 here (an x86-64 machine) and runs its tests
# under user-mode QEMU:
#
#   arm64.sh module   the Node module, cross-built with Debian's
#                     g++-aarch64-linux-gnu: build-arm64/Release/Corvit.node
#   arm64.sh cpp      the C++ tests, cross-built and run by ctest under
#                     qemu-aarch64-static (GoogleTest built for arm64 once)
#   arm64.sh js [FILE...]
#                     the JavaScript tests (not the real-machine ones) with
#                     the official arm64 Node, from a copy of the package that
#                     holds the arm64 module
#   arm64.sh          all three
#
# The JavaScript tests start node again and again (process.execPath), so they
# run in a user namespace of their own with a binfmt_misc instance of its own
# (where the kernel gives one; this machine's does) in which arm64 programs
# start under qemu-user. Nothing
# is registered on the machine itself. Uids and gids 0 to 65535 map to
# themselves, so root there is root on files and setpriv can drop to 65534;
# what needs a capability of the machine's first namespace (the kernel log
# through dmesg) fails there as it does for an unprivileged user.
#
# Exit status: 0 passed, 3 a tool is missing (named on stderr), 1 a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$PWD
source scripts/ci-cache.sh
SYSROOT=/usr/aarch64-linux-gnu
TOOLCHAIN=$REPO/cmake/aarch64-linux-gnu.cmake
jobs=$(nproc)
# the processor of scripts/ci-cache.sh: nothing newer than ARMv8.0 is needed
export QEMU_CPU=$CORVIT_ARM64_CPU

log() { echo "arm64.sh: $*" >&2; }
missing() { log "$*"; exit 3; }

need_toolchain() {
  command -v aarch64-linux-gnu-g++ >/dev/null || missing "aarch64-linux-gnu-g++ is not installed (Debian package g++-aarch64-linux-gnu)"
  command -v qemu-aarch64-static >/dev/null || missing "qemu-aarch64-static is not installed (Debian package qemu-user-static)"
  [ -f "$SYSROOT/lib/ld-linux-aarch64.so.1" ] || missing "$SYSROOT has no arm64 C library (Debian package libc6-dev-arm64-cross)"
}

build_module() {
  need_toolchain
  npx cmake-js compile --out build-arm64 -a arm64 --CDCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" >build-arm64.log 2>&1 ||
    { cat build-arm64.log; exit 1; }
  echo "$REPO/build-arm64/Release/Corvit.node"
}

run_cpp() {
  need_toolchain
  [ -d /usr/src/googletest ] || missing "/usr/src/googletest is missing (Debian package googletest)"
  local gtest=$REPO/build-arm64-gtest
  if [ ! -f "$gtest/install/lib/libgtest.a" ]; then
    cmake -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX="$gtest/install" >"$gtest.log" 2>&1 &&
      cmake --build "$gtest/build" -j"$jobs" >>"$gtest.log" 2>&1 &&
      cmake --install "$gtest/build" >>"$gtest.log" 2>&1 || { cat "$gtest.log"; exit 1; }
  fi
  cmake -S . -B build-arm64-tests -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCORVIT_TESTS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVIT_ARM64_PREFIX="$gtest/install" >/dev/null
  cmake --build build-arm64-tests -j"$jobs" >build-arm64-tests.log 2>&1 || { cat build-arm64-tests.log; exit 1; }
  # in the namespace too: some tests start programs of their own (the
  # catalogue tool, a helper copy of the test)
  in_arm64_namespace ctest --test-dir build-arm64-tests --output-on-failure -j"$jobs"
}

# Runs a command in a new user and mount namespace where arm64 programs start
# under qemu-user. The child waits on a pipe until its uid and gid maps are
# written, which only a process outside the namespace can do for a range.
in_arm64_namespace() {
  local fifo
  fifo=$(mktemp -u /tmp/corvit-arm64.XXXXXX)
  mkfifo -m 600 "$fifo"
  unshare --user --mount --propagation private -- bash -c 'read -r _ <"$0"; exec "$@"' "$fifo" bash -c '
    set -e
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    # an arm64 ELF executable or shared object: qemu-aarch64-static, opened
    # now (F), so that any user of the namespace starts it
    printf "%s" ":qemu-aarch64:M::\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$(command -v qemu-aarch64-static):F" \
      >/proc/sys/fs/binfmt_misc/register
    export QEMU_LD_PREFIX='"$SYSROOT"'
    exec "$@"' bash "$@" &
  local pid=$! self
  self=$(readlink /proc/self/ns/user)
  # until the child has its own user namespace
  while [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null || echo "$self")" = "$self" ]; do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  # gone already (no user namespaces here): nobody would read the pipe
  if ! kill -0 "$pid" 2>/dev/null; then
    rm -f "$fifo"
    wait "$pid" || return
    return 1
  fi
  echo "0 0 65536" >"/proc/$pid/uid_map"
  echo "0 0 65536" >"/proc/$pid/gid_map"
  echo go >"$fifo"
  rm -f "$fifo"
  wait "$pid"
}

run_js() {
  need_toolchain
  [ "$(id -u)" = 0 ] || missing "the JavaScript tests under qemu-user need root (to map the namespace's users)"
  # Only newer kernels give each user namespace a binfmt_misc of its own;
  # elsewhere arm64 programs could start only if registered for the whole
  # machine.
  in_arm64_namespace true 2>/dev/null ||
    missing "this kernel gives a user namespace no binfmt_misc of its own (the arm64 node cannot start its children)"
  local module node tree
  module=$(build_module)
  node=$(official_node "$CORVIT_ARM64_NODE" arm64)
  # A copy of the package as the tests see it, with the arm64 module built in.
  tree=$REPO/build-arm64/package
  rm -rf "$tree" && mkdir -p "$tree/build/Release"
  git ls-files -z --cached --others --exclude-standard | grep -zv '^build' |
    (cpio -0pdm --quiet "$tree" 2>/dev/null || true)
  ln -s "$REPO/node_modules" "$tree/node_modules"
  cp "$module" "$tree/build/Release/Corvit.node"
  chmod -R a+rX "$tree"
  # Left out: the type checks, the README checks and the loops of a million
  # calls, which test the same JavaScript on either processor and take
  # minutes under emulation.
  local files=("$@")
  [ ${#files[@]} -gt 0 ] || for f in "$tree"/test/js/*.test.js; do
    case ${f##*/} in types.test.js | readme.test.js | hardening_load.test.js | hardening_options.test.js | real_*) ;; *) files+=("test/js/${f##*/}") ;; esac
  done
  # Each node under emulation keeps a processor busy.
  (cd "$tree" && in_arm64_namespace env CORVIT_REAL_TESTS=0 NODE="$node" CORVIT_JS_CONCURRENCY="$(((jobs + 1) / 2 > 4 ? (jobs + 1) / 2 : 4))" \
    bash scripts/test-js.sh "${files[@]}")
}

timed() {  # NAME COMMAND...
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "== arm64 $name: $((SECONDS - start)) s"
}

case ${1:-all} in
  module) build_module ;;
  cpp) run_cpp ;;
  js) shift; run_js "$@" ;;
  all)
    timed "C++ tests under qemu-user" run_cpp
    timed "JavaScript tests with the arm64 Node under qemu-user" run_js
    ;;
  *) log "usage: arm64.sh [module|cpp|js]"; exit 2 ;;
esac
