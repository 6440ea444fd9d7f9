#!/usr/bin/env bash
# Installs corvit from a registry into fresh projects, as users do: starts a
# local registry (verdaccio, on loopback; corvit's packages are those
# published to it alone, other packages it serves from the public registry),
# publishes the release tarballs to it, then installs `corvit` with npm,
# pnpm, yarn 1 and yarn 4, install scripts blocked and no compiler on the
# PATH, and inside a Debian 11 root with the official Node.js 18; each time
# the corvit command answers with the prebuilt module, and only yarn 1
# fetched the arm64 package (it leaves it out of node_modules), and the
# program of the README's first screen runs in the npm, pnpm and yarn 4
# projects as written. On the
# official Node.js 26, npm --engine-strict and yarn 1 (which checks engines)
# install it. npm told to install for arm64 installs that one alone, and
# there the official arm64 Node.js 24 answers under qemu-aarch64-static with
# Debian 11's arm64 libraries. Bundles made with esbuild and webpack run
# beside the installed package (scripts/check-bundles.sh). None of those
# installs brings OpenTelemetry in; projects that add it beside corvit (npm,
# pnpm, yarn 4) load corvit/opentelemetry, by require and import, and get
# Corvit's layers from detectResources. Then the cases
# without a prebuilt module: npm, pnpm and yarn 1 told to leave optional
# packages out, npm installing for macOS or musl, and yarn 4 installing for
# musl, still install; there the command says what is missing, the reinstall
# that it names first makes it answer, and so does the build from source
# that it names (npm, and yarn 4's Plug'n'Play), its tools from the
# project's registry.
#
#   bash scripts/registry-install.sh [DIR]   DIR holds the release tarballs
#                                            (default: npm run release into a
#                                            temporary folder)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/ci-cache.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/corvit-registry.XXXXXX")
registry_pid=
cleanup() {
  if [ -n "$registry_pid" ]; then kill "$registry_pid" 2>/dev/null || true; wait "$registry_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${1:-}" ]; then dist=$(realpath "$1")
else dist=$work/dist; bash scripts/release.sh --reuse-prebuilt --out "$dist" >"$work/release.log" 2>&1 || { cat "$work/release.log"; exit 1; }; fi
version=$(node -p "require('./package.json').version")
main_tgz=$dist/corvit-$version.tgz
platform_tgzs=()
for t in $(node scripts/platform-package.js); do platform_tgzs+=("$dist/corvit-$t-$version.tgz"); done

node24=$(official_node 24)
node18=$(official_node 18)
node26=$(official_node 26)
node24_arm64=$(official_node 24 arm64)
arm64=$(arm64_runner)
verdaccio=$(npm_tool "$CORVIT_VERDACCIO")/node_modules/verdaccio/bin/verdaccio
pnpm=$(npm_tool "$CORVIT_PNPM")/node_modules/pnpm/bin/pnpm.mjs
yarn1=$(npm_tool "$CORVIT_YARN1")/node_modules/yarn/bin/yarn.js
yarn4=$(npm_tool "$CORVIT_YARN4")/node_modules/@yarnpkg/cli-dist/bin/yarn.js
npm11=$(npm_tool "$CORVIT_NPM")/node_modules/npm
npm10=$(npm_tool "$CORVIT_NPM_OLD")/node_modules/npm

# The registry.
port=$(node -e "const s = require('net').createServer().listen(0, '127.0.0.1', () => { console.log(s.address().port); s.close(); })")
reg=http://127.0.0.1:$port/
mkdir -p "$work/registry"
cat >"$work/registry/config.yaml" <<EOF
storage: $work/registry/storage
auth:
  htpasswd:
    file: $work/registry/htpasswd
    max_users: 10
# Corvit's packages are those published here alone; any other package (the
# build tools of a build from source) comes from the public registry.
uplinks:
  npmjs:
    url: https://registry.npmjs.org/
packages:
  'corvit':
    access: \$all
    publish: \$authenticated
  '@corvit/*':
    access: \$all
    publish: \$authenticated
  '**':
    access: \$all
    proxy: npmjs
# Each request, as JSON: so written at once, not by a worker thread.
log: { type: file, path: $work/registry/verdaccio.log, format: json, level: http }
EOF
"$node24" "$verdaccio" --config "$work/registry/config.yaml" --listen "127.0.0.1:$port" >"$work/registry/out.log" 2>&1 &
registry_pid=$!
for _ in $(seq 100); do curl -fs "${reg}-/ping" >/dev/null 2>&1 && break; sleep 0.2; done
curl -fs "${reg}-/ping" >/dev/null || { cat "$work/registry/out.log"; exit 1; }
token=$(curl -fs -X PUT -H 'content-type: application/json' -d '{"name":"ci","password":"ci-password"}' \
  "${reg}-/user/org.couchdb.user:ci" | node -p "JSON.parse(require('fs').readFileSync(0, 'utf8')).token")
# A home and a user configuration of their own, so that no cache or setting
# of this machine's applies (yarn 4 and pnpm keep registry metadata there).
export HOME=$work/home
mkdir -p "$HOME"
export npm_config_userconfig=$work/npmrc
printf '//127.0.0.1:%s/:_authToken=%s\n' "$port" "$token" >"$npm_config_userconfig"
export npm_config_cache=$work/npm-cache npm_config_update_notifier=false npm_config_fund=false npm_config_audit=false
published=
for t in "${platform_tgzs[@]}" "$main_tgz"; do
  # With a cache of its own: npm publish keeps the tarball in its cache,
  # and the installs are to fetch theirs from the registry.
  npm publish --registry="$reg" --cache="$work/publish-cache" --access public "$t" >"$work/publish.log" 2>&1 \
    || { cat "$work/publish.log"; exit 1; }
  published+="${published:+, }$(basename "$t") ($(stat -c %s "$t") bytes)"
done
echo "registry $reg (verdaccio, pid $registry_pid): published $published"

# A PATH with the official node 24, the package managers (npm pinned too,
# whatever this machine has) and a shell, and no compiler.
tools=$work/tools
mkdir "$tools"
for t in sh bash env cat ls mkdir rm cp mv ln chmod sed grep tr uname dirname basename realpath; do
  p=$(command -v "$t") && ln -s "$p" "$tools/$t"
done
ln -s "$node24" "$tools/node"
for t in npm:"$npm11/bin/npm-cli.js" npx:"$npm11/bin/npx-cli.js" pnpm:"$pnpm" yarn1:"$yarn1" yarn4:"$yarn4"; do
  printf '#!/bin/sh\nexec node %s "$@"\n' "${t#*:}" >"$tools/${t%%:*}"
  chmod +x "$tools/${t%%:*}"
done
for t in cc c++ gcc g++ clang cmake make ninja; do
  if PATH=$tools command -v "$t" >/dev/null 2>&1; then echo "$t is on the restricted PATH"; exit 1; fi
done

project() {
  mkdir "$work/$1"
  printf '{ "name": "%s", "version": "1.0.0", "private": true }\n' "$1" >"$work/$1/package.json"
  # Every command in the project (pnpm exec installs again first) asks the
  # local registry only.
  printf 'registry=%s\n' "$reg" >"$work/$1/.npmrc"
  echo "$work/$1"
}

# fixes DIR: the commands that the message in DIR/answer.err names, one a
# line, in its order (each stands alone on a line indented by four spaces).
fixes() { sed -n 's/^    \(.*\)$/\1/p' "$1/answer.err"; }

# answer NAME DIR STATUS COMMAND...: runs the corvit command of a project,
# expects exit STATUS class (ok: a result, with 0 when isVM is true and 1
# when false; 3: no module), and prints what it said.
answer() {
  local name=$1 dir=$2 want=$3 status=0; shift 3
  (cd "$dir" && PATH=$tools "$@" >"$dir/answer.out" 2>"$dir/answer.err") || status=$?
  case $want:$status in
    ok:0|ok:1) node -e "
      const r = JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8'));
      if (!('isVM' in r && 'conclusion' in r) || r.isVM !== (process.argv[2] === '0')) process.exit(1);" \
      "$dir/answer.out" "$status" \
      || { echo "$name: not a result:"; cat "$dir/answer.out" "$dir/answer.err"; exit 1; }
      echo "$name: $* -> $(node -p "JSON.stringify(JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8')))" "$dir/answer.out")" ;;
    3:3) echo "$name: $* -> exit 3: $(grep -m1 '^corvit: ' "$dir/answer.err") … first fix: $(fixes "$dir" | head -1)" ;;
    *) echo "$name: $* exited with $status, expected $want"; cat "$dir/answer.out" "$dir/answer.err"; exit 1 ;;
  esac
}

# size DIR: what the install put into node_modules.
size() {
  local pkgs
  pkgs=$(cd "$1" && find -L . -mindepth 2 -maxdepth 4 -name package.json -not -path './.*' | sed 's|^\./||; s|/package.json$||' \
    | grep -E '^(@[^/]+/)?[^/@.][^/]*$' | sort | tr '\n' ' ' || true)
  echo "  node_modules: $(du -sk --apparent-size "$1" | cut -f1) kB; packages: $pkgs"
}

installed() {  # NAME DIR COMMAND...: runs an install, keeping its log
  local name=$1 dir=$2; shift 2
  (cd "$dir" && PATH=$tools "$@") >"$dir/install.log" 2>&1 || { echo "$name: install failed"; cat "$dir/install.log"; exit 1; }
}

# On x86-64 the arm64 package does not fit (its cpu): npm, pnpm and yarn 4
# skip it without fetching it; yarn 1 fetches its tarball, then leaves it
# out of node_modules. The registry's log tells.
arm64_fetches() { grep -c "\"level\":25,.*req: 'GET /@corvit/linux-arm64-gnu/-/[^']*\.tgz'" "$work/registry/verdaccio.log" || true; }
seen=0
arm64_skipped() {  # NAME: the last install fetched no tarball of the arm64 package
  [ "$(arm64_fetches)" = "$seen" ] || { echo "$1: the install fetched the arm64 package"; exit 1; }
}

echo "== npm $(PATH=$tools npm --version) on node $(PATH=$tools node --version), --ignore-scripts, no compiler on the PATH"
d=$(project with-npm)
installed npm "$d" npm install --ignore-scripts corvit
arm64_skipped npm
answer npm "$d" ok npx --no-install corvit --json
# The package as a program uses it: require and import, and the version.
(cd "$d" && PATH=$tools node -e "
  const c = require('corvit');
  if (c.supported !== true) process.exit(1);
  c.info({ techniques: { only: ['HYPERVISOR_BIT'] } }).then((r) => { if (typeof r.isVM !== 'boolean') process.exit(1); });" &&
  PATH=$tools node --input-type=module -e "
  import { info, supported } from 'corvit';
  if (!supported || typeof (await info()).conclusion !== 'string') process.exit(1);" &&
  [ "$(PATH=$tools npx --no-install corvit --version)" = "$version" ]) || { echo "npm: require, import or --version failed"; exit 1; }
[ ! -e "$d/node_modules/corvit/build" ] && [ "$(ls "$d/node_modules/@corvit")" = linux-x64-gnu ] &&
  [ -f "$d/node_modules/@corvit/linux-x64-gnu/corvit.linux-x64-gnu.node" ]
size "$d/node_modules"

# npm's policy for install scripts as a hard error: there is none to refuse.
echo "== npm --strict-allow-scripts, no compiler on the PATH"
d=$(project with-npm-strict)
installed npm-strict "$d" npm install --strict-allow-scripts corvit
arm64_skipped npm-strict
answer npm-strict "$d" ok npx --no-install corvit --json

echo "== pnpm $(PATH=$tools pnpm --version), its default (build scripts blocked), no compiler on the PATH"
d=$(project with-pnpm)
echo "store-dir=$work/pnpm-store" >>"$d/.npmrc"
installed pnpm "$d" pnpm add corvit
arm64_skipped pnpm
if grep -qi 'ignored build' "$d/install.log"; then echo "pnpm ignored builds:"; cat "$d/install.log"; exit 1; fi
answer pnpm "$d" ok pnpm exec corvit --json
size "$d/node_modules"

echo "== yarn $(PATH=$tools yarn1 --version), --ignore-scripts, no compiler on the PATH"
d=$(project with-yarn1)
installed yarn1 "$d" yarn1 add --ignore-scripts --cache-folder "$work/yarn1-cache" --no-progress corvit
seen=$(arm64_fetches)
[ "$(ls "$d/node_modules/@corvit")" = linux-x64-gnu ] || { echo "yarn1: installed @corvit/$(ls "$d/node_modules/@corvit")"; exit 1; }
echo "yarn1: fetched the arm64 package's tarball ($seen requests), installed @corvit/linux-x64-gnu alone"
answer yarn1 "$d" ok yarn1 --silent run corvit --json
size "$d/node_modules"

echo "== yarn $(cd "$work" && PATH=$tools yarn4 --version), Plug'n'Play, enableScripts false, no compiler on the PATH"
d=$(project with-yarn4)
cat >"$d/.yarnrc.yml" <<EOF
npmRegistryServer: "${reg%/}"
unsafeHttpWhitelist: ["127.0.0.1"]
enableScripts: false
enableTelemetry: false
enableGlobalCache: false
enableImmutableInstalls: false
# Just published: let yarn take versions younger than its default age gate.
npmMinimalAgeGate: 0
EOF
touch "$d/yarn.lock"
installed yarn4 "$d" yarn4 add corvit
arm64_skipped yarn4
answer yarn4 "$d" ok yarn4 corvit --json
echo "  .yarn: $(du -sk --apparent-size "$d/.yarn" | cut -f1) kB"

# The README's first screen as a new user follows it: `npm install corvit`
# (pnpm add, yarn add), then the program it shows, run as written.
node -e "
  const text = require('fs').readFileSync(process.argv[1], 'utf8');
  process.stdout.write(/\`\`\`js\n([\s\S]*?)\`\`\`/.exec(text)[1]);" "$repo/README.md" >"$work/first-screen.js"
first_screen() {  # NAME DIR RUN...: the program in DIR, run by RUN as the package manager runs node
  local name=$1 dir=$2; shift 2
  cp "$work/first-screen.js" "$dir/"
  (cd "$dir" && PATH=$tools "$@" first-screen.js >"$dir/first-screen.out" 2>&1) &&
    grep -Eq '^(true|false) ' "$dir/first-screen.out" \
    || { echo "$name: the README's first program failed:"; cat "$dir/first-screen.out"; exit 1; }
  echo "$name: the README's first program -> $(tr '\n' ';' <"$dir/first-screen.out")"
}
echo "== the README's first screen: its program in the npm, pnpm and yarn 4 projects"
first_screen npm "$work/with-npm" node
first_screen pnpm "$work/with-pnpm" node
first_screen yarn4 "$work/with-yarn4" yarn4 node

echo "== OpenTelemetry: none came with corvit; added beside it, corvit/opentelemetry works (npm, pnpm, yarn 4)"
for d in with-npm with-pnpm with-yarn1; do
  [ ! -e "$work/$d/node_modules/@opentelemetry" ] && ! ls "$work/$d/node_modules/.pnpm" 2>/dev/null | grep -q '^@opentelemetry' \
    || { echo "$d: the install of corvit brought OpenTelemetry in"; exit 1; }
done
# (yarn 4's .pnp.cjs names corvit's peers, installed or not; its cache holds what it fetched)
[ -d "$work/with-yarn4/.yarn/cache" ] && ! ls "$work/with-yarn4/.yarn/cache" | grep -q '^@opentelemetry-' \
  || { echo "with-yarn4: the install of corvit brought OpenTelemetry in"; exit 1; }
# The versions that the repository tests with.
otel_packages=$(node -p "['@opentelemetry/api', '@opentelemetry/resources']
  .map((p) => p + '@' + require('./package.json').devDependencies[p]).join(' ')")
otel_check() {  # NAME DIR RUN...: RUN node, as the project's package manager runs it
  local name=$1 dir=$2; shift 2
  (cd "$dir" && PATH=$tools "$@" -e "
    const { detectResources } = require('@opentelemetry/resources');
    const { corvitDetector } = require('corvit/opentelemetry');
    const r = detectResources({ detectors: [corvitDetector] });
    r.waitForAsyncAttributes().then(() => {
      if (!Array.isArray(r.attributes['corvit.layers'])) process.exit(1);
      console.log(JSON.stringify(r.attributes));
    });" >"$dir/otel.out" 2>&1 &&
    PATH=$tools "$@" --input-type=module -e "
    import { corvitDetector } from 'corvit/opentelemetry';
    if (typeof corvitDetector.detect !== 'function') process.exit(1);" >>"$dir/otel.out" 2>&1) \
    || { echo "$name: corvit/opentelemetry failed"; cat "$dir/otel.out"; exit 1; }
  echo "$name: detectResources -> $(head -1 "$dir/otel.out")"
}
d=$(project otel-npm)
installed otel-npm "$d" npm install --ignore-scripts corvit $otel_packages
otel_check otel-npm "$d" node
d=$(project otel-pnpm)
echo "store-dir=$work/pnpm-store" >>"$d/.npmrc"
installed otel-pnpm "$d" pnpm add corvit $otel_packages
otel_check otel-pnpm "$d" node
d=$(project otel-yarn4)
cp "$work/with-yarn4/.yarnrc.yml" "$d/" && touch "$d/yarn.lock"
# Plug'n'Play resolves import only through its ES module loader, which yarn
# turns on by itself only where some package is an ES module.
echo 'pnpEnableEsmLoader: true' >>"$d/.yarnrc.yml"
installed otel-yarn4 "$d" yarn4 add corvit $otel_packages
otel_check otel-yarn4 "$d" yarn4 node

# The same PATH with the official node 26 in place of 24.
tools26=$work/tools26
cp -a "$tools" "$tools26" && ln -sfn "$node26" "$tools26/node"
echo "== the official node $(PATH=$tools26 node --version): npm --engine-strict, and yarn 1, which checks engines"
d=$(project node26-npm)
tools=$tools26 installed node26-npm "$d" npm install --ignore-scripts --engine-strict corvit
tools=$tools26 answer node26-npm "$d" ok npx --no-install corvit --json
d=$(project node26-yarn1)
tools=$tools26 installed node26-yarn1 "$d" yarn1 add --ignore-scripts --cache-folder "$work/yarn1-cache" --no-progress corvit
tools=$tools26 answer node26-yarn1 "$d" ok yarn1 --silent run corvit --json
seen=$(arm64_fetches)

echo "== bundles: esbuild and webpack, as the README sets them, run beside the installed package"
bash scripts/check-bundles.sh "$work/with-npm" "$work/bundles"

echo "== inside the Debian 11 root: official node 18 and npm 10, --ignore-scripts, no compiler"
root=$(bullseye_root run)
rm -rf "$root/work" "$root/opt/npm" && mkdir -p "$root/work/p" "$root/opt"
cp "$node18" "$root/usr/local/bin/node"
cp -a "$npm10" "$root/opt/npm"
echo '{ "name": "in-bullseye", "version": "1.0.0", "private": true }' >"$root/work/p/package.json"
in_root "$root" sh -c "cd /work/p && node /opt/npm/bin/npm-cli.js install --registry=$reg --ignore-scripts \
  --cache=/work/npm-cache --userconfig=/work/npmrc corvit" >"$work/bullseye-install.log" 2>&1 \
  || { cat "$work/bullseye-install.log"; exit 1; }
status=0
in_root "$root" sh -c 'cd /work/p && for t in cc gcc g++ cmake make; do command -v $t && exit 9; done;
  node /opt/npm/bin/npx-cli.js --no-install corvit --json' >"$work/bullseye.out" 2>&1 || status=$?
case $status in 0|1) ;; *) echo "bullseye: exit $status"; cat "$work/bullseye.out"; exit 1 ;; esac
arm64_skipped bullseye
echo "bullseye: node $(in_root "$root" node --version), npx corvit --json -> $(node -p "JSON.stringify(JSON.parse(require('fs').readFileSync(process.argv[1], 'utf8')))" "$work/bullseye.out")"
rm -rf "$root/work" "$root/opt/npm" "$root/usr/local/bin/node"

echo "== npm --cpu=arm64 --os=linux --libc=glibc, then the official arm64 node 24 under qemu-aarch64-static"
d=$(project for-arm64)
installed arm64 "$d" npm install --ignore-scripts --cpu=arm64 --os=linux --libc=glibc corvit
[ "$(ls "$d/node_modules/@corvit")" = linux-arm64-gnu ] || { echo "arm64: installed @corvit/$(ls "$d/node_modules/@corvit")"; exit 1; }
[ "$(arm64_fetches)" -gt "$seen" ] || { echo "arm64: the registry's log shows no fetch of the arm64 package"; exit 1; }
answer arm64 "$d" ok "$arm64" "$node24_arm64" node_modules/corvit/bin/corvit.js --json
size "$d/node_modules"

# first_fix NAME DIR YARN COMMAND...: runs the first command that the message
# of the project names (with yarn, if it says so, being YARN, yarn1 or
# yarn4), then expects the corvit command (COMMAND) to answer.
first_fix() {
  local name=$1 dir=$2 yarn=$3 fix; shift 3
  fix=$(fixes "$dir" | head -1)
  [ -n "$fix" ] || { echo "$name: no command in the message"; cat "$dir/answer.err"; exit 1; }
  mkdir -p "$dir/bin" && ln -sf "$tools/$yarn" "$dir/bin/yarn"
  echo "  $fix"
  (cd "$dir" && PATH=$dir/bin:$tools eval "$fix") >"$dir/fix.log" 2>&1 || { cat "$dir/fix.log"; exit 1; }
  answer "$name" "$dir" ok "$@"
}

echo "== optional dependencies left out (npm, pnpm, yarn 1), or installed for macOS or musl: the install works"
echo "   and the command says what is missing; the reinstall that the message names first makes it answer"
d=$(project without-npm)
installed npm-omit "$d" npm install --ignore-scripts --omit=optional corvit
answer npm-omit "$d" 3 npx --no-install corvit --json
first_fix npm-omit "$d" yarn1 npx --no-install corvit --json
d=$(project without-pnpm)
echo "store-dir=$work/pnpm-store" >>"$d/.npmrc"
installed pnpm-no-optional "$d" pnpm add --no-optional corvit
answer pnpm-no-optional "$d" 3 pnpm exec corvit --json
first_fix pnpm-no-optional "$d" yarn1 pnpm exec corvit --json
d=$(project without-yarn1)
installed yarn1-ignore-optional "$d" yarn1 add --ignore-scripts --ignore-optional --no-progress corvit
answer yarn1-ignore-optional "$d" 3 yarn1 --silent run corvit --json
first_fix yarn1-ignore-optional "$d" yarn1 yarn1 --silent run corvit --json
for c in "darwin --os=darwin --cpu=arm64" "musl --libc=musl"; do
  set -- $c
  d=$(project "without-$1")
  installed "$1" "$d" npm install --ignore-scripts "${@:2}" corvit
  [ ! -e "$d/node_modules/@corvit" ] || { echo "$1: the platform package was installed"; exit 1; }
  answer "$1" "$d" 3 npx --no-install corvit --json
done

echo "== yarn 4 told to install for musl alone (supportedArchitectures libc musl), then for this platform too"
yarn4_musl() {  # NAME: a yarn 4 project that installs for musl alone
  local d
  d=$(project "$1")
  cp "$work/with-yarn4/.yarnrc.yml" "$d/"
  printf 'supportedArchitectures:\n  libc: [musl]\n' >>"$d/.yarnrc.yml"
  touch "$d/yarn.lock"
  installed "$1" "$d" yarn4 add corvit
  answer "$1" "$d" 3 yarn4 corvit --json
}
yarn4_musl yarn4-musl
d=$work/yarn4-musl
# What the message says to do, in .yarnrc.yml: add current to each list.
sed -i 's/^  libc: \[musl\]$/  libc: [musl, current]/' "$d/.yarnrc.yml"
first_fix yarn4-musl "$d" yarn4 yarn4 corvit --json

# source_build NAME DIR COMMAND...: runs the build from source that the
# message of the project names (with this machine's PATH: it needs the
# compiler), then expects the corvit command (COMMAND) to answer. The build
# tools come from the registry that the project's .npmrc names: the local
# one, which serves them from the public registry (its log tells).
source_build() {
  local name=$1 dir=$2 fix before; shift 2
  fix=$(fixes "$dir" | grep -x 'node ".*/scripts/build-from-source\.js"')
  [ -n "$fix" ] || { echo "$name: no build command in the message"; cat "$dir/answer.err"; exit 1; }
  echo "  $fix"
  before=$(tools_fetches)
  (cd "$dir" && CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) eval "$fix") >"$dir/build.log" 2>&1 || { cat "$dir/build.log"; exit 1; }
  [ "$(tools_fetches)" -gt "$before" ] || { echo "$name: the build tools did not come from the project's registry"; exit 1; }
  answer "$name" "$dir" ok "$@"
}
tools_fetches() { grep -c "\"level\":25,.*req: 'GET /cmake-js'" "$work/registry/verdaccio.log" || true; }

echo "== the build from source that the message names: npm installing for musl, yarn 4 Plug'n'Play"
source_build "npm, source build" "$work/without-musl" npx --no-install corvit --json
yarn4_musl yarn4-source
source_build "yarn 4, source build" "$work/yarn4-source" yarn4 corvit --json

echo "registry installs: every case answered as expected"
