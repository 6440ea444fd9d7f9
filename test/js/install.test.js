'use strict';

// Packaging: where index.js finds the native module (a build from source,
// else the platform package) and what it says when there is none, the
// manifests of the main and the platform package, and what the tarball
// ships. Installs from a registry into fresh projects run in CI
// (scripts/registry-install.sh).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const built = path.join(root, 'build', 'Release', 'Corvit.node');
const manifest = require('../../package.json');
const { TARGETS, GLIBC_FLOOR, manifest: platformManifest } = require('../../scripts/platform-package.js');

// This processor's platform package, and the other processor's: the cases
// below hold on either.
const otherArch = process.arch === 'arm64' ? 'x64' : 'arm64';
const here = `linux-${process.arch}-gnu`;
const other = `linux-${otherArch}-gnu`;

// An installed corvit as the release ships it (scripts/release.sh adds the
// optional dependencies), with, beside it, the platform package of target
// (default this processor's) holding a module that loads here, one that does
// not, or none; a build from source that loads, one that does not, or none.
function stage({ prebuilt, source, target = here }) {
  const project = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-install-'));
  const dir = path.join(project, 'node_modules', 'corvit');
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'scripts'));
  for (const f of ['index.js', 'missing-module.js', 'catalogue.json', 'bin/corvit.js', 'scripts/build-from-source.js']) {
    fs.copyFileSync(path.join(root, f), path.join(dir, f));
  }
  const optionalDependencies = Object.fromEntries(Object.keys(TARGETS).map((t) => [`@corvit/${t}`, manifest.version]));
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ ...manifest, optionalDependencies }));
  const put = (file, kind) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (kind === 'good') fs.copyFileSync(built, file);
    else fs.writeFileSync(file, 'not an ELF file');
  };
  if (prebuilt) {
    const platform = platformManifest(target, manifest.version);
    const pdir = path.join(project, 'node_modules', platform.name);
    fs.mkdirSync(pdir, { recursive: true });
    fs.writeFileSync(path.join(pdir, 'package.json'), JSON.stringify(platform));
    if (prebuilt !== 'no file') put(path.join(pdir, platform.main), prebuilt);
  }
  if (source) put(path.join(dir, 'build', 'Release', 'Corvit.node'), source);
  // A preload that makes this process look like another platform.
  const preload = path.join(project, 'platform.js');
  fs.writeFileSync(preload, [
    "const [p, a, libc] = process.env.FAKE_PLATFORM.split('-');",
    "Object.defineProperty(process, 'platform', { value: p });",
    "Object.defineProperty(process, 'arch', { value: a });",
    "if (libc === 'musl') { const r = process.report.getReport();",
    "  delete r.header.glibcVersionRuntime; process.report.getReport = () => r; }",
  ].join('\n'));
  return {
    dir,
    // Requires the package and reports what it exports and what info() gives.
    // userAgent is npm_config_user_agent (none by default).
    probe(fake, userAgent = '') {
      const script = "const c = require('corvit');" +
        "c.info({ techniques: { only: ['GPU_CAPABILITIES'] } }).then(" +
        "(r) => console.log(JSON.stringify({ supported: c.supported, conclusion: r.conclusion }))," +
        "(e) => console.log(JSON.stringify({ supported: c.supported, error: e instanceof Error && e.message })));";
      const env = { ...process.env, FAKE_PLATFORM: fake, npm_config_user_agent: userAgent };
      const r = spawnSync(process.execPath, [...(fake ? ['-r', preload] : []), '-e', script],
        { cwd: project, encoding: 'utf8', timeout: 60000, env });
      assert.strictEqual(r.status, 0, r.stderr);
      return JSON.parse(r.stdout);
    },
    command(args, fake) {
      return spawnSync(process.execPath, [...(fake ? ['-r', preload] : []), path.join(dir, 'bin', 'corvit.js'), ...args],
        { cwd: project, encoding: 'utf8', timeout: 60000, env: { ...process.env, FAKE_PLATFORM: fake } });
    },
    remove: () => fs.rmSync(project, { recursive: true, force: true }),
  };
}

function withStage(options, body) {
  const s = stage(options);
  try { body(s); } finally { s.remove(); }
}

const works = { supported: true, conclusion: 'Running on bare metal' };

test('index.js loads a build from source first, else the platform package of this processor', () => {
  for (const [options, fake] of [
    [{ source: 'good' }],
    [{ prebuilt: 'good' }],
    [{ source: 'good', prebuilt: 'broken' }],
    [{ source: 'broken', prebuilt: 'good' }],
    // The other processor's package, where node says it runs there (its
    // module is this machine's).
    [{ prebuilt: 'good', target: other }, `linux-${otherArch}`],
  ]) {
    withStage(options, (s) => assert.deepStrictEqual(s.probe(fake), works, JSON.stringify(options)));
  }
});

test('an ES module imports info and supported by name, with a module and without', () => {
  const script = "import { info, supported } from 'corvit';\n" +
    "console.log(supported, await info({ techniques: { only: ['GPU_CAPABILITIES'] } }).then((r) => r.conclusion, (e) => e.constructor.name));";
  for (const [options, expected] of [[{ prebuilt: 'good' }, 'true Running on bare metal\n'], [{}, 'false Error\n']]) {
    withStage(options, (s) => {
      const r = spawnSync(process.execPath, ['--input-type=module', '-e', script],
        { cwd: path.dirname(path.dirname(s.dir)), encoding: 'utf8', timeout: 60000 });
      assert.strictEqual(r.stdout, expected, r.stderr);
    });
  }
});

// What a message must hold: says, in this order, in its words read across
// the wrapping (strings or RegExps), commands, in this order, each alone on
// a line indented by four spaces, and nothing that absent matches. It starts
// with "corvit: " once, and its prose keeps to 76 columns (a longer word, a
// path say, stands alone).
function assertMessage(message, { says = [], commands = [], absent = [] }) {
  assert.match(message, /^corvit: /);
  assert.doesNotMatch(message, /corvit: corvit/);
  const lines = message.split('\n');
  for (const l of lines) if (!l.startsWith('    ')) assert.ok(l.length <= 76 || !/ /.test(l), `too long: ${l}`);
  const flat = lines.map((l) => l.trim()).join(' ');
  let at = 0;
  for (const want of says) {
    const m = want instanceof RegExp ? new RegExp(want.source, 'g') : null;
    let i;
    if (m) { m.lastIndex = at; const r = m.exec(flat); i = r ? r.index + r[0].length : -1; } else {
      i = flat.indexOf(want, at);
      if (i >= 0) i += want.length;
    }
    assert.ok(i >= 0, `${want} (after ${JSON.stringify(flat.slice(0, at))}) in:\n${message}`);
    at = i;
  }
  const shown = lines.filter((l) => l.startsWith('    ')).map((l) => l.slice(4));
  assert.deepStrictEqual(shown, commands, message);
  for (const no of absent) assert.doesNotMatch(flat, no, message);
}

test('without a module that loads, require works, supported is false and info() says what is missing, then the fixes', () => {
  const build = (s) => `node "${fs.realpathSync(s.dir)}/scripts/build-from-source.js"`;
  const notInstalled = (t) => `The package @corvit/${t}, which holds the prebuilt module, is not installed.`;
  const cases = [
    // Optional dependencies left out, in each package manager's words: the
    // reinstall first, then adding the package, then the build.
    [{}, undefined, '', (s) => ({
      says: [`corvit: no native module for ${here}, so info() cannot run.`, notInstalled(here),
        "skip it when told to omit optional dependencies (npm's --omit=optional),", 'To fix it:',
        '- Install again, without --omit=optional (nor omit=optional in .npmrc); this changes nothing in ' +
        'package.json (or run the install of the package manager you use):',
        "- Or, where the install must leave optional dependencies out, add the package to the project's dependencies",
        '- Or build the module from source'],
      commands: ['npm install', `npm install @corvit/${here}@0.1.0`, build(s)],
    })],
    [{}, undefined, 'npm/11.19.1 node/v24.15.0 linux x64 workspaces/false', (s) => ({
      commands: ['npm install', `npm install @corvit/${here}@0.1.0`, build(s)],
      absent: [/package manager you use/],
    })],
    [{}, undefined, 'pnpm/12.30.1 npm/? node/v24.15.0 linux x64', (s) => ({
      says: ["(pnpm's --no-optional)", 'Install again, without --no-optional;'],
      commands: ['pnpm install', `pnpm add @corvit/${here}@0.1.0`, build(s)],
    })],
    [{}, undefined, 'yarn/1.22.22 npm/? node/v24.15.0 linux x64', (s) => ({
      says: ["(yarn's --ignore-optional)", 'Install again, without --ignore-optional;'],
      commands: ['yarn install --check-files', `yarn add @corvit/${here}@0.1.0`, build(s)],
    })],
    [{}, undefined, 'yarn/4.18.1 npm/? node/v24.15.0 linux x64', (s) => ({
      says: [notInstalled(here), 'when supportedArchitectures in .yarnrc.yml leaves this platform out',
        '- Let yarn install it here: in .yarnrc.yml, add current to each list of supportedArchitectures'],
      commands: ['yarn install', build(s)],
    })],
    // A package manager not known here: named, with no command of another.
    [{}, undefined, 'bun/1.2.0 npm/? node/v24.3.0 linux x64', (s) => ({
      says: ['when told to omit optional dependencies, when', '- Install again with bun, without leaving ' +
        'optional dependencies out.', `(it fits ${here} alone): @corvit/${here}@0.1.0.`],
      commands: [build(s)],
    })],
    // A module that does not load: what the dynamic linker or Node said.
    [{ prebuilt: 'broken' }, undefined, '', (s) => ({
      says: [`The prebuilt module of @corvit/${here} (for glibc ${GLIBC_FLOOR} or later) does not load: `,
        /\S+corvit\.linux-\S+\.node: (invalid ELF header|file too short)\. To fix it: - Build the module/],
      commands: [build(s)],
      absent: [/is not installed/],
    })],
    [{ prebuilt: 'no file' }, undefined, '', (s) => ({
      says: [`The prebuilt module of @corvit/${here} (for glibc ${GLIBC_FLOOR} or later) does not load: Cannot find module`],
      commands: [build(s)],
      absent: [/is not installed/],
    })],
    [{ source: 'broken' }, undefined, '', (s) => ({
      says: [`The module built from source, ${fs.realpathSync(s.dir)}/build/Release/Corvit.node, does not load: `,
        /(invalid ELF header|file too short)\. The package/],
      commands: ['npm install', `npm install @corvit/${here}@0.1.0`, build(s)],
    })],
    // No prebuilt module: those that exist (the targets of
    // scripts/platform-package.js), and the build.
    [{}, 'linux-x64-musl', '', (s) => ({
      says: [`There is no prebuilt module for linux-x64-musl (prebuilt: ${Object.keys(TARGETS).join(', ')}).`,
        'To fix it: - Build the module from source (it needs a C++17 compiler, CMake 3.18 or later and npm):'],
      commands: [build(s)],
    })],
    // The package of the processor that node says it runs on.
    [{ prebuilt: 'good' }, `linux-${otherArch}`, '', (s) => ({
      says: [`corvit: no native module for ${other}, so info() cannot run.`, notInstalled(other)],
      commands: ['npm install', `npm install @corvit/${other}@0.1.0`, build(s)],
    })],
    [{ prebuilt: 'good', target: other }, undefined, '', (s) => ({
      says: [notInstalled(here)],
      commands: ['npm install', `npm install @corvit/${here}@0.1.0`, build(s)],
    })],
    // Elsewhere than Linux: nothing to install or build.
    [{ prebuilt: 'good' }, 'darwin-arm64', '', () => ({
      says: ['corvit: no native module for darwin-arm64. Corvit detects on Linux only: elsewhere `supported` ' +
        'is false and info() rejects.'],
    })],
  ];
  for (const [options, fake, userAgent, expected] of cases) {
    withStage(options, (s) => {
      const r = s.probe(fake, userAgent);
      assert.strictEqual(r.supported, false);
      assertMessage(r.error, expected(s));
    });
  }
});

test('the package manager: from the user agent, else from how the package was installed, else npm', () => {
  const { packageManager } = require('../../missing-module.js');
  const pnp = process.versions.pnp;
  assert.strictEqual(pnp, undefined);
  for (const [agent, dir, name] of [
    ['pnpm/12.30.1 npm/? node/v24.15.0 linux x64', '/p/node_modules/corvit', 'pnpm'],
    ['yarn/1.22.22 npm/? node/v24.15.0 linux x64', '/p/node_modules/corvit', 'yarn'],
    ['yarn/4.18.1 npm/? node/v24.15.0 linux x64', '/p/.yarn/unplugged/corvit-npm-0.1.0-0a/node_modules/corvit', 'yarn-berry'],
    ['', '/p/node_modules/.pnpm/corvit@0.1.0/node_modules/corvit', 'pnpm'],
    ['', '/p/node_modules/corvit', 'npm'],
  ]) {
    assert.strictEqual(packageManager({ npm_config_user_agent: agent }, dir).name, name, `${agent} ${dir}`);
  }
});

// index.js as a bundler carries it: a module without a file name, and a
// require that has only what the bundle holds (as in an ES module bundle
// from esbuild, where every other require throws).
test('inside a bundle that cannot hold the native module, the message says so and names the fix', () => {
  const vm = require('node:vm');
  const carried = { './missing-module.js': require('../../missing-module.js'), './package.json': manifest };
  const bundleRequire = (id) => {
    if (id in carried) return carried[id];
    throw new Error(`Dynamic require of "${id}" is not supported`);
  };
  const module = { exports: {} };
  vm.runInThisContext(`(function (module, exports, require) {${fs.readFileSync(path.join(root, 'index.js'), 'utf8')}\n})`)(
    module, module.exports, bundleRequire);
  assert.strictEqual(module.exports.supported, false);
  return module.exports.info().then(() => assert.fail('info() resolved'), (err) => assertMessage(err.message, {
    says: ["corvit: no native module inside this bundle: a single-file bundle cannot carry corvit's native module, " +
      'a .node file (Dynamic require of "@corvit/linux-', 'To fix it, keep corvit out of the bundle and ship it ' +
      'beside the bundle: - esbuild, on its command line:', "- webpack, in webpack.config.js ('module corvit' for ES " +
      'module output):', 'Then install corvit where the bundle runs (npm install corvit), or copy node_modules/corvit ' +
      'and node_modules/@corvit beside the bundle.'],
    commands: ['--external:corvit', "externals: { corvit: 'commonjs corvit' }"],
  }));
});

test('the command line without a module exits with status 3 and the same message, once prefixed', () => {
  withStage({}, (s) => {
    const r = s.command(['--json'], 'darwin-x64');
    assert.strictEqual(r.status, 3);
    assert.strictEqual(r.stderr, 'corvit: no native module for darwin-x64. Corvit detects on Linux only:\n' +
      'elsewhere `supported` is false and info() rejects.\n');
    assert.strictEqual(s.command(['--version'], 'darwin-x64').stdout, `${manifest.version}\n`);
    const linux = s.command(['--json']);
    assert.strictEqual(linux.status, 3);
    assert.match(linux.stderr, /^corvit: no native module for linux-\S+, so info\(\) cannot run\.\n/);
  });
});

test('the build from source installs its tools from the registry of the project\'s .npmrc, linked only while npm runs', async () => {
  const http = require('node:http');
  const asked = [];
  const registry = http.createServer((req, res) => {
    asked.push(req.url);
    res.writeHead(404, { 'content-type': 'application/json' }).end('{"error":"not found"}');
  });
  await new Promise((resolve) => registry.listen(0, '127.0.0.1', resolve));
  const s = stage({});
  try {
    const project = path.dirname(path.dirname(s.dir));
    fs.writeFileSync(path.join(project, 'package.json'), '{ "name": "app", "private": true }\n');
    fs.writeFileSync(path.join(project, '.npmrc'), `registry=http://127.0.0.1:${registry.address().port}/\n`);
    // As a user runs it from the project: no npm script around it.
    const env = Object.fromEntries(Object.entries(process.env).filter(([k]) => !/^(npm_|INIT_CWD$)/i.test(k)));
    env.npm_config_cache = path.join(project, 'npm-cache');
    const r = await new Promise((resolve) => {
      const child = require('node:child_process').spawn(process.execPath,
        [path.join(s.dir, 'scripts', 'build-from-source.js')], { cwd: project, env });
      let out = '';
      child.stdout.on('data', (d) => { out += d; });
      child.stderr.on('data', (d) => { out += d; });
      child.on('close', (status) => resolve({ status, out }));
    });
    assert.strictEqual(r.status, 1, r.out);
    assert.ok(r.out.includes(`with the npm settings of ${path.join(fs.realpathSync(project), '.npmrc')}`), r.out);
    assert.match(r.out, /installing the build tools failed/);
    assert.ok(asked.some((u) => /^\/(cmake-js|node-addon-api|node-api-headers)$/.test(u)), asked.join(' '));
    assert.ok(!fs.existsSync(path.join(s.dir, 'build', 'tools', '.npmrc')));
  } finally {
    registry.close();
    s.remove();
  }
});

test('the manifests: no install script, no platform limit or runtime dependency on the main package, no @corvit package in the repository', () => {
  const platforms = Object.keys(TARGETS).map((t) => [t, platformManifest(t, manifest.version)]);
  for (const m of [manifest, ...platforms.map(([, p]) => p)]) {
    for (const hook of ['preinstall', 'install', 'postinstall']) assert.ok(!(m.scripts && m.scripts[hook]), `${m.name} ${hook}`);
  }
  assert.ok(!manifest.os && !manifest.cpu && !manifest.libc);
  // What a registry page and a user read, and no field that names a file
  // that is not there.
  assert.ok(manifest.description && manifest.keywords.length > 0 && manifest.license === 'MIT');
  const exported = Object.values(manifest.exports).flatMap((e) => (typeof e === 'string' ? [e] : Object.values(e)));
  for (const f of [manifest.main, manifest.types, ...Object.values(manifest.bin), ...manifest.files, ...exported]) {
    assert.ok(fs.existsSync(path.join(root, f)), f);
  }
  assert.deepStrictEqual(manifest.exports['.'], { types: `./${manifest.types}`, default: `./${manifest.main}` });
  assert.deepStrictEqual(Object.keys(manifest.dependencies || {}), []);
  // The repository never depends on a package of ours: npm install here
  // would fetch it from the public registry, where the name may belong to
  // anyone. The release adds the optional dependency (scripts/release.sh).
  const lock = fs.readFileSync(path.join(root, 'package-lock.json'), 'utf8');
  assert.doesNotMatch(lock, /@corvit\//);
  assert.ok(!manifest.optionalDependencies && !manifest.workspaces);
  // The platform packages, the module alone, limited to the platform their
  // name says (linux-arm64-gnu: os linux, cpu arm64, libc glibc).
  for (const [t, p] of platforms) {
    const [os, cpu, abi] = t.split('-');
    assert.deepStrictEqual([p.name, p.os, p.cpu, p.libc], [`@corvit/${t}`, [os], [cpu], [{ gnu: 'glibc', musl: 'musl' }[abi]]]);
    assert.strictEqual(p.version, manifest.version);
    assert.deepStrictEqual([p.main, p.files], [`corvit.${t}.node`, [p.main]]);
  }
  // The build tools are development dependencies, pinned: the source build
  // of an installed package installs those versions.
  for (const t of ['cmake-js', 'node-addon-api', 'node-api-headers']) assert.match(manifest.devDependencies[t], /^\d+\.\d+\.\d+$/, t);
});

test('the tarball ships the sources of the build, the module face and the build script, and no tests or build output', () => {
  const r = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: root, encoding: 'utf8', timeout: 120000 });
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, r.stderr);
  const files = new Set(JSON.parse(r.stdout)[0].files.map((f) => f.path));
  for (const f of ['package.json', 'README.md', 'LICENSE', 'CHANGELOG.md', 'index.js', 'missing-module.js', 'index.d.ts',
    'opentelemetry.js', 'opentelemetry.d.ts', 'catalogue.json', 'bin/corvit.js',
    'scripts/build-from-source.js', 'CMakeLists.txt']) {
    assert.ok(files.has(f), f);
  }
  const sources = (dir) => fs.readdirSync(path.join(root, dir), { recursive: true })
    .filter((f) => /\.(cpp|hpp|inc)$/.test(f)).map((f) => `${dir}/${f}`);
  for (const f of ['binding', 'engine', 'support', 'techniques'].flatMap(sources)) assert.ok(files.has(f), f);
  for (const f of files) {
    assert.doesNotMatch(f, /^(test|bench|build[^/]*|node_modules|npm|prebuilds|\.ci)\//, f);
    assert.doesNotMatch(f, /^scripts\/(?!build-from-source\.js$)/, f);
    assert.doesNotMatch(f, /\.(log|tgz|node)$/, f);
  }
});

test('npm pack outside the release refuses and names npm run release', () => {
  const r = spawnSync('npm', ['pack', '--dry-run'], { cwd: root, encoding: 'utf8', timeout: 120000 });
  assert.notStrictEqual(r.status, 0);
  assert.match(r.stdout + r.stderr, /npm run release/);
});
