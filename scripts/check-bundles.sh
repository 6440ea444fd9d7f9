#!/usr/bin/env bash
# Bundles a small program that asks corvit, with the settings that README.md
# shows under "Bundlers" (esbuild and webpack, CommonJS and ES module output),
# in PROJECT, a folder where corvit is installed with its platform package.
# Each bundle is shipped as the README says (dist/ with corvit and its
# platform package copied into dist/node_modules), moved out of the project,
# and run there: it must answer. Then esbuild's copy loader, which carries
# the module in CommonJS output and cannot in ES module output (there the
# bundle says so), and the builds without the external, which stop with the
# errors that the README quotes. The bundlers come from the cache of
# scripts/ci-cache.sh; the bundles run on the official Node.js 24.
#
#   bash scripts/check-bundles.sh PROJECT WORK    WORK: a new folder for the
#                                                 shipped bundles
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/ci-cache.sh
project=$(realpath "$1") work=$2
mkdir -p "$work" && work=$(realpath "$work")
node=$(official_node 24)
esbuild=$(npm_tool "$CORVIT_ESBUILD")/node_modules/.bin/esbuild
webpack_cli=$(npm_tool $CORVIT_WEBPACK)/node_modules/webpack-cli/bin/cli.js
export PATH="$(dirname "$node"):$PATH"

# The README's settings: the esbuild commands, the webpack configurations
# and the copy that ships corvit beside the bundle.
readme=$work/readme
mkdir -p "$readme"
node - "$repo/README.md" "$readme" <<'EOF'
const fs = require('fs');
const [file, out] = process.argv.slice(2);
const text = fs.readFileSync(file, 'utf8');
const start = text.indexOf('\n## Bundlers\n');
if (start < 0) throw new Error('README.md has no section "Bundlers"');
const section = text.slice(start + 1, text.indexOf('\n## ', start + 1));
const blocks = [...section.matchAll(/```(\w+)\n([\s\S]*?)```/g)].map((m) => m[2]);
const esbuild = blocks.flatMap((b) => b.split('\n')).filter((l) => l.startsWith('npx esbuild '));
const webpack = blocks.filter((b) => b.startsWith('// webpack.config.js'));
const copy = blocks.flatMap((b) => b.split('\n')).filter((l) => /^mkdir -p dist\/node_modules && cp /.test(l));
if (esbuild.length !== 2 || webpack.length !== 2 || copy.length !== 1) {
  throw new Error(`README.md, "Bundlers": ${esbuild.length} esbuild commands, ${webpack.length} webpack ` +
    `configurations, ${copy.length} copy commands (expected 2, 2, 1)`);
}
esbuild.forEach((c, i) => fs.writeFileSync(`${out}/esbuild-${i}.sh`, c.replace(/^npx esbuild /, '"$esbuild" ') + '\n'));
webpack.forEach((c, i) => fs.writeFileSync(`${out}/webpack-${i}.config.js`, c));
fs.writeFileSync(`${out}/copy.sh`, copy[0] + '\n');
EOF

# The program, as CommonJS and as an ES module: it prints the answer, or
# the message and exits with 3.
cat >"$project/app.js" <<'EOF'
const { info } = require('corvit');
info().then((r) => console.log(JSON.stringify({ isVM: r.isVM, conclusion: r.conclusion })),
  (e) => { console.error(e.message); process.exitCode = 3; });
EOF
cat >"$project/app.mjs" <<'EOF'
import { info } from 'corvit';
try {
  const r = await info();
  console.log(JSON.stringify({ isVM: r.isVM, conclusion: r.conclusion }));
} catch (e) {
  console.error(e.message);
  process.exitCode = 3;
}
EOF

# bundle NAME COMMAND...: makes dist/ in the project with COMMAND, a fresh one.
bundle() {
  local name=$1; shift
  rm -rf "$project/dist" "$project/webpack.config.js"
  (cd "$project" && esbuild=$esbuild "$@") >"$work/$name.log" 2>&1 || { echo "$name: the build failed"; cat "$work/$name.log"; exit 1; }
}
webpack_config() { cp "$readme/webpack-$1.config.js" "$project/webpack.config.js" && "$node" "$webpack_cli"; }

# ship NAME PROGRAM [copy]: moves dist/ out of the project to WORK/NAME (with
# corvit copied in first, as the README says, when asked), runs PROGRAM of it
# from WORK, and expects an answer.
ship() {
  local name=$1 program=$2 out
  [ "${3:-}" != copy ] || (cd "$project" && sh "$readme/copy.sh")
  mv "$project/dist" "$work/$name"
  out=$(cd "$work" && "$node" "$work/$name/$program" 2>&1) || { echo "$name: $out"; exit 1; }
  node -e "const r = JSON.parse(process.argv[1]); if (typeof r.isVM !== 'boolean' || !r.conclusion) process.exit(1);" "$out" \
    || { echo "$name: not an answer: $out"; exit 1; }
  echo "$name: $(ls "$work/$name" | tr '\n' ' ')$(ls -d "$work/$name"/node_modules/@corvit/* 2>/dev/null | sed 's|.*/node_modules/|node_modules/|' | tr '\n' ' ')-> $out"
}

echo "esbuild $("$esbuild" --version), webpack $("$node" -p "require('$(dirname "$webpack_cli")/../../webpack/package.json').version"), node $("$node" --version)"
bundle esbuild-cjs sh "$readme/esbuild-0.sh"
ship esbuild-cjs app.js copy
bundle esbuild-esm sh "$readme/esbuild-1.sh"
ship esbuild-esm app.mjs copy
bundle webpack-cjs webpack_config 0
ship webpack-cjs app.js copy
bundle webpack-esm webpack_config 1
ship webpack-esm app.mjs copy

# esbuild's copy loader: the module of this machine beside the bundle.
bundle esbuild-copy "$esbuild" app.js --bundle --platform=node --loader:.node=copy --outfile=dist/app.js
ls "$project/dist" | grep -q '^corvit\.linux-.*\.node$' || { echo "esbuild-copy: no module beside the bundle"; exit 1; }
ship esbuild-copy app.js
bundle esbuild-copy-esm "$esbuild" app.mjs --bundle --platform=node --format=esm --loader:.node=copy --outfile=dist/app.mjs
mv "$project/dist" "$work/esbuild-copy-esm"
status=0
out=$(cd "$work" && "$node" "$work/esbuild-copy-esm/app.mjs" 2>&1) || status=$?
[ $status = 3 ] && [ "$(head -1 <<<"$out")" = 'corvit: no native module inside this bundle: a single-file bundle cannot' ] \
  && grep -qx -- '    --external:corvit' <<<"$out" || { echo "esbuild-copy-esm: exit $status: $out"; exit 1; }
echo "esbuild-copy-esm: exit 3, $(head -1 <<<"$out") …"

# Without the external, the builds stop.
stops() {  # NAME TEXT COMMAND...: COMMAND fails, saying TEXT
  local name=$1 text=$2; shift 2
  rm -rf "$project/dist" "$project/webpack.config.js"
  if (cd "$project" && "$@") >"$work/$name.log" 2>&1; then echo "$name: the build worked"; exit 1; fi
  grep -qF -- "$text" "$work/$name.log" || { echo "$name: the build failed otherwise:"; cat "$work/$name.log"; exit 1; }
  echo "$name: the build stops: $text"
}
stops esbuild-bundled 'No loader is configured for ".node" files' "$esbuild" app.js --bundle --platform=node --outfile=dist/app.js
sed '/externals:/d' "$readme/webpack-0.config.js" >"$work/webpack-bundled.config.js"
stops webpack-bundled 'Module parse failed' "$node" "$webpack_cli" --config "$work/webpack-bundled.config.js"
rm -rf "$project/dist" "$project/app.js" "$project/app.mjs" "$project/webpack.config.js"
