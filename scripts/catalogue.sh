#!/usr/bin/env bash
# Writes catalogue.json from the registries (registry/techniques.def and
# registry/brands.def), then the unions of names in index.d.ts from it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-catalogue -DCMAKE_BUILD_TYPE=Release -DCORVIT_CATALOGUE=ON >/dev/null
cmake --build build-catalogue --target corvit_catalogue >/dev/null
build-catalogue/corvit_catalogue >catalogue.json.tmp
mv catalogue.json.tmp catalogue.json
node scripts/make-types.js
echo "catalogue.json and index.d.ts written from the registries"
