#!/usr/bin/env bash
# Writes catalogue.json from the registries (registry/techniques.def and
# registry/brands.def), then the unions of names in index.d.ts and the
# README's brands table from it.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-catalogue -DCMAKE_BUILD_TYPE=Release -DCORVIT_CATALOGUE=ON >/dev/null
cmake --build build-catalogue --target corvit_catalogue >/dev/null
build-catalogue/corvit_catalogue >catalogue.json.tmp
mv catalogue.json.tmp catalogue.json
node scripts/make-types.js
node scripts/make-readme-brands.js
echo "catalogue.json, index.d.ts and the README's brands table written from the registries"
