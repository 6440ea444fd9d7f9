#!/usr/bin/env bash
# Makes the release tarballs in dist/ (or the folder given with --out):
#   corvit-VERSION.tgz                    the main package, whose manifest
#                                         gains here the optional dependency
#                                         on each platform package;
#   corvit-linux-x64-gnu-VERSION.tgz      @corvit/linux-x64-gnu, its module
#                                         built by scripts/prebuild.sh.
# The manifests lose their development scripts. With --reuse-prebuilt, a
# module already built is checked (scripts/check-prebuilt.sh) and kept.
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
        'prebuilt module and adds the optional dependency on the platform package' >&2
      exit 1 ;;
    --out) out=$2; shift ;;
    --reuse-prebuilt) reuse=true ;;
    *) echo "usage: scripts/release.sh [--out DIR] [--reuse-prebuilt]" >&2; exit 2 ;;
  esac
  shift
done

module=npm/linux-x64-gnu/corvit.linux-x64-gnu.node
if [ "$reuse" = true ] && [ -f "$module" ]; then
  bash scripts/check-prebuilt.sh "$module"
else
  bash scripts/prebuild.sh
fi

mkdir -p "$out"
out=$(realpath "$out")
stage=$(mktemp -d "${TMPDIR:-/tmp}/corvit-release.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# pack DIR: packs DIR with its scripts off, rewrites the manifest of the
# packed files (no development scripts; for the main package, the optional
# dependencies on the platform packages) and packs those into $out.
pack() {
  local dir=$1 name
  name=$(basename "$(realpath "$dir")")
  mkdir -p "$stage/$name"
  (cd "$dir" && npm pack --silent --ignore-scripts --pack-destination "$stage/$name" >/dev/null)
  tar -xzf "$stage/$name"/*.tgz -C "$stage/$name"
  node - "$stage/$name/package/package.json" <<'EOF'
const fs = require('fs');
const path = require('path');
const file = process.argv[2];
const m = JSON.parse(fs.readFileSync(file, 'utf8'));
const keep = { 'build-from-source': true };
if (m.scripts) {
  for (const s of Object.keys(m.scripts)) if (!keep[s]) delete m.scripts[s];
  if (Object.keys(m.scripts).length === 0) delete m.scripts;
}
if (m.name === 'corvit') {
  m.optionalDependencies = {};
  for (const d of fs.readdirSync('npm').sort()) {
    const p = JSON.parse(fs.readFileSync(path.join('npm', d, 'package.json'), 'utf8'));
    if (p.version !== m.version) throw new Error(`${p.name} is at ${p.version}, corvit at ${m.version}`);
    m.optionalDependencies[p.name] = p.version;
  }
}
fs.writeFileSync(file, JSON.stringify(m, null, 2) + '\n');
EOF
  (cd "$stage/$name/package" && npm pack --silent --ignore-scripts --pack-destination "$out")
}

main=$(pack .)
platforms=()
for d in npm/*/; do
  [ -f "$d/$(node -p "require('./$d/package.json').main")" ] || { echo "$d has no module: build it first"; exit 1; }
  platforms+=("$(pack "$d")")
done

# Both tarballs complete: the main one with the sources and the optional
# dependency, each platform one with its module.
tar -tzf "$out/$main" | grep -x package/scripts/build-from-source.js >/dev/null
tar -xzOf "$out/$main" package/package.json | node -e "
  const m = JSON.parse(require('fs').readFileSync(0, 'utf8'));
  if (!m.optionalDependencies || !m.optionalDependencies['@corvit/linux-x64-gnu']) process.exit(1);"
for p in "${platforms[@]}"; do
  tar -tzf "$out/$p" | grep '^package/.*\.node$' >/dev/null || { echo "$p holds no module"; exit 1; }
done
for t in "$main" "${platforms[@]}"; do
  echo "$out/$t: $(stat -c %s "$out/$t") bytes, $(tar -tzf "$out/$t" | wc -l) files"
done
