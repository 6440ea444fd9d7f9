#!/usr/bin/env bash
# The JavaScript tests with node's test runner, four files at a time, on the
# node of the PATH or of $NODE. The files are listed: node 22 and later
# reject a folder.
set -euo pipefail
cd "$(dirname "$0")/.."
exec "${NODE:-node}" --test --test-concurrency=4 test/js/*.test.js
