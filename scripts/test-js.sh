#!/usr/bin/env bash
# The JavaScript tests with node's test runner, four files at a time, on the
# node of the PATH or of $NODE. The files are listed: node 22 and later
# reject a folder. Files named alone_*.test.js run after the others, one at a
# time: they start processes that the whole machine sees (a fake guest agent
# that PROCESSES finds, say), which would change what the other files'
# processes detect.
set -euo pipefail
cd "$(dirname "$0")/.."
together=()
alone=()
for f in test/js/*.test.js; do
  case $f in
    test/js/alone_*) alone+=("$f") ;;
    *) together+=("$f") ;;
  esac
done
"${NODE:-node}" --test --test-concurrency=4 "${together[@]}"
"${NODE:-node}" --test --test-concurrency=1 "${alone[@]}"
