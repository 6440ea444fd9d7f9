#!/usr/bin/env bash
# Every test: the Node module, the C++ tests (plain, under AddressSanitizer
# with UndefinedBehaviorSanitizer, and under ThreadSanitizer), the arm64 build
# with its C++ and JavaScript tests under user-mode QEMU, then the
# JavaScript tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== building the Node module"
npx cmake-js compile --out build >build-module.log 2>&1 || { cat build-module.log; exit 1; }

run_cpp() {  # build-dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -DCORVIT_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs" >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
  ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

echo "== C++ tests"
run_cpp build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== C++ tests under AddressSanitizer and UndefinedBehaviorSanitizer"
run_cpp build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVIT_SANITIZE=address,undefined
# The C++ tests only: the Node module is not built under ThreadSanitizer, as
# an instrumented module does not load into an uninstrumented node.
echo "== C++ tests under ThreadSanitizer"
run_cpp build-tsan -DCMAKE_BUILD_TYPE=Debug -DCORVIT_SANITIZE=thread

echo "== arm64: the C++ and JavaScript tests under user-mode QEMU"
# Skipped, naming what is missing, where the cross compiler or QEMU is not
# installed; with CI=true that fails instead.
rc=0
bash scripts/arm64.sh || rc=$?
if [ $rc = 3 ] && [ "${CI:-}" != true ]; then
  echo "(skipped: the tools above are missing)"
elif [ $rc != 0 ]; then
  exit $rc
fi

echo "== JavaScript tests"
bash scripts/test-js.sh
