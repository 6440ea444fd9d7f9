#!/usr/bin/env bash
# The packaging check of CI: makes the release tarballs (the prebuilt module
# built and checked in a Debian 11 root, scripts/release.sh), then installs
# them from a local registry into fresh projects with npm, pnpm, yarn 1 and
# yarn 4 and inside the Debian 11 root (scripts/registry-install.sh).
# Needs root, the npm registry and Debian's archive (the first time; then
# the cache of scripts/ci-cache.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
dist=$(mktemp -d "${TMPDIR:-/tmp}/corvit-dist.XXXXXX")
trap 'rm -rf "$dist"' EXIT
echo "== release tarballs"
bash scripts/release.sh --out "$dist"
echo "== installs from a registry"
bash scripts/registry-install.sh "$dist"
