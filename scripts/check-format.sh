#!/usr/bin/env bash
# Fails when a C++ source of the tree differs from what clang-format makes of
# it (the style is .clang-format). `scripts/check-format.sh --fix` rewrites
# them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
clang-format --dry-run --Werror "${sources[@]}"
echo "format: ${#sources[@]} C++ sources as .clang-format has them"
