#!/usr/bin/env bash
# The JavaScript tests with node's test runner, four files at a time, on the
# node of the PATH or of $NODE. The files are listed: node 22 and later
# reject a folder. Then the real-machine tests (test/js/real_*.test.js: QEMU
# guests and container runtimes), one file at a time after the others so
# that their guests do not slow the rest; CORVIT_REAL_TESTS=0 leaves them out.
set -euo pipefail
cd "$(dirname "$0")/.."
files=()
for f in test/js/*.test.js; do [[ $f == test/js/real_* ]] || files+=("$f"); done
"${NODE:-node}" --test --test-concurrency=4 "${files[@]}"
if [ "${CORVIT_REAL_TESTS:-1}" != 0 ]; then
  "${NODE:-node}" --test --test-concurrency=1 test/js/real_*.test.js
fi
