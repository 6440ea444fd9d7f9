#!/usr/bin/env bash
# Makes the release tarballs in dist/ (or the folder given with --out), all
# at the version of package.json:
#   corvit-VERSION.tgz                    the main package, whose manifest
#                                         gains here the optional dependency
#                                         on each platform package and loses
#                                         its development scripts;
#   corvit-linux-x64-gnu-VERSION.tgz      @corvit/linux-x64-gnu and
#   corvit-linux-arm64-gnu-VERSION.tgz    @corvit/linux-arm64-gnu, written by
#                                         scripts/platform-package.js, their
#                                         modules built by scripts/prebuild.sh
#                                         into prebuilds/.
# With --reuse-prebuilt, the modules already built are checked
# (scripts/check-prebuilt.sh) and kept.
#
# The repository itself never depends on a package of ours: npm install in
# it would fetch that from the public registry, where the name could belong
# to anyone. So plain `npm pack` refuses (--refuse, the prepack step) and
# this script packs with scripts off.
set -euo pipefail
cd "$(dirname "$0")/.."

out=dist reuse=false
while [ $# -gt 0 ]; do
  case $1 in
    --refuse)
      echo 'corvit: make the release tarballs with "npm run release" (scripts/release.sh): it builds the' \
        'prebuilt modules and adds the optional dependencies on the platform packages' >&2
      exit 1 ;;
    --out) out=$2; shift ;;
    --reuse-prebuilt) reuse=true ;;
    *) echo "usage: scripts/release.sh [--out DIR] [--reuse-prebuilt]" >&2; exit 2 ;;
  esac
  shift
done

# The platform packages' targets, and their modules.
targets=$(node scripts/platform-package.js)
modules=()
for t in $targets; do modules+=("prebuilds/corvit.$t.node"); done
if [ "$reuse" = true ] && ls "${modules[@]}" >/dev/null 2>&1; then
  bash scripts/check-prebuilt.sh "${modules[@]}"
else
  bash scripts/prebuild.sh
fi

mkdir -p "$out"
out=$(realpath "$out")
stage=$(mktemp -d "${TMPDIR:-/tmp}/corvit-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# The main package: packed with its scripts off, its manifest rewritten (no
# development scripts; the optional dependencies on the platform packages)
# and packed again into $out.
mkdir "$stage/corvit"
npm pack --silent --ignore-scripts --pack-destination "$stage/corvit" >/dev/null
tar -xzf "$stage/corvit"/*.tgz -C "$stage/corvit"
node - "$stage/corvit/package/package.json" <<'EOF'
const fs = require('fs');
const { TARGETS } = require('./scripts/platform-package.js');
const file = process.argv[2];
const m = JSON.parse(fs.readFileSync(file, 'utf8'));
const keep = { 'build-from-source': true };
for (const s of Object.keys(m.scripts)) if (!keep[s]) delete m.scripts[s];
m.optionalDependencies = {};
for (const t of Object.keys(TARGETS)) m.optionalDependencies[`@corvit/${t}`] = m.version;
fs.writeFileSync(file, JSON.stringify(m, null, 2) + '\n');
EOF
tarballs=("$(cd "$stage/corvit/package" && npm pack --silent --ignore-scripts --pack-destination "$out")")
# The platform packages, each written with its module.
for t in $targets; do
  node scripts/platform-package.js "$t" "prebuilds/corvit.$t.node" "$stage/$t"
  tarballs+=("$(cd "$stage/$t" && npm pack --silent --ignore-scripts --pack-destination "$out")")
done

# The tarballs complete: the main one with the sources and the optional
# dependencies, each platform one with its module.
main=${tarballs[0]}
tar -tzf "$out/$main" | grep -x package/scripts/build-from-source.js >/dev/null
tar -xzOf "$out/$main" package/package.json | node -e "
  const m = JSON.parse(require('fs').readFileSync(0, 'utf8'));
  const want = process.argv.slice(1).map((t) => '@corvit/' + t).join();
  if (Object.keys(m.optionalDependencies || {}).join() !== want || m.scripts.prepare) process.exit(1);" $targets \
  || { echo "$main: not the manifest of a release"; exit 1; }
for p in "${tarballs[@]:1}"; do
  [ "$(tar -tzf "$out/$p" | grep -c '^package/corvit\..*\.node$')" = 1 ] || { echo "$p holds no module"; exit 1; }
done
for t in "${tarballs[@]}"; do
  echo "$out/$t: $(stat -c %s "$out/$t") bytes, $(tar -tzf "$out/$t" | wc -l) files"
done
