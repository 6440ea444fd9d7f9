#!/usr/bin/env bash
# The JavaScript tests with node's test runner, four files at a time, on the
# node of the PATH or of $NODE. The files are listed: node 22 and later
# reject a folder. Then, one file at a time:
# - alone_*.test.js: they start processes that the whole machine sees (a
#   fake guest agent that PROCESSES finds, say), which would change what the
#   other files' processes detect;
# - real_*.test.js: the real-machine tests (QEMU guests and container
#   runtimes), after the others so that their guests do not slow the rest;
#   CORVIT_REAL_TESTS=0 leaves them out.
# Arguments, when given, name the files to run instead of all of them;
# CORVIT_JS_CONCURRENCY sets how many of the others run at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
together=()
alone=()
real=()
files=("$@")
[ ${#files[@]} -gt 0 ] || files=(test/js/*.test.js)
for f in "${files[@]}"; do
  case $f in
    test/js/alone_*) alone+=("$f") ;;
    test/js/real_*) real+=("$f") ;;
    *) together+=("$f") ;;
  esac
done
[ ${#together[@]} -eq 0 ] || "${NODE:-node}" --test --test-concurrency="${CORVIT_JS_CONCURRENCY:-4}" "${together[@]}"
[ ${#alone[@]} -eq 0 ] || "${NODE:-node}" --test --test-concurrency=1 "${alone[@]}"
if [ "${CORVIT_REAL_TESTS:-1}" != 0 ] && [ ${#real[@]} -gt 0 ]; then
  "${NODE:-node}" --test --test-concurrency=1 "${real[@]}"
fi
