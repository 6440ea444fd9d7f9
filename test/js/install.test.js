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
const { TARGETS, manifest: platformManifest } = require('../../scripts/platform-package.js');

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
  for (const f of ['index.js', 'catalogue.json', 'bin/corvit.js', 'scripts/build-from-source.js']) {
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
    probe(fake) {
      const script = "const c = require('corvit');" +
        "c.info({ techniques: { only: ['GPU_CAPABILITIES'] } }).then(" +
        "(r) => console.log(JSON.stringify({ supported: c.supported, conclusion: r.conclusion }))," +
        "(e) => console.log(JSON.stringify({ supported: c.supported, error: e instanceof Error && e.message })));";
      const r = spawnSync(process.execPath, [...(fake ? ['-r', preload] : []), '-e', script],
        { cwd: project, encoding: 'utf8', timeout: 60000, env: { ...process.env, FAKE_PLATFORM: fake } });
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

test('without a module that loads, require works, supported is false and info() says what is missing and the fix', () => {
  const fix = `To build it from source (a C++17 compiler, CMake 3.18 or later and npm), run: node "${
    '<dir>'}/scripts/build-from-source.js"`;
  const cases = [
    [{}, undefined, new RegExp(`${here}: the prebuilt module package @corvit/${here} is not installed \\(were optional ` +
      `dependencies left out\\?\\); install it with "npm install @corvit/${here}@0\\.1\\.0"\\. `)],
    [{ prebuilt: 'broken' }, undefined, new RegExp(`${here}: the prebuilt module \\S+corvit\\.${here}\\.node does not load here: ` +
      '.*(invalid ELF header|file too short)')],
    [{ prebuilt: 'no file' }, undefined, new RegExp(`the prebuilt module \\S+corvit\\.${here}\\.node does not load here: Cannot find module`)],
    [{ source: 'broken' }, undefined, /the module built from source \(\S+build\/Release\/Corvit\.node\) does not load: .*; the prebuilt module package/],
    // index.js names the targets that scripts/platform-package.js makes.
    [{}, 'linux-x64-musl', new RegExp('no native module for linux-x64-musl: there is no prebuilt module for linux-x64-musl ' +
      `\\(prebuilt: ${Object.keys(TARGETS).join(', ')}\\)\\. `)],
    [{ prebuilt: 'good' }, `linux-${otherArch}`, new RegExp(`no native module for ${other}: the prebuilt module package ` +
      `@corvit/${other} is not installed .*"npm install @corvit/${other}@0\\.1\\.0"\\. `)],
    [{ prebuilt: 'good', target: other }, undefined, new RegExp(`no native module for ${here}: the prebuilt module package ` +
      `@corvit/${here} is not installed`)],
    [{ prebuilt: 'good' }, 'darwin-arm64', /no native module for darwin-arm64: .*run: node "\S+" \(Corvit detects on Linux only\)$/],
  ];
  for (const [options, fake, message] of cases) {
    withStage(options, (s) => {
      const r = s.probe(fake);
      assert.strictEqual(r.supported, false);
      assert.match(r.error, /^corvit has no native module for /);
      assert.match(r.error, message);
      assert.ok(r.error.includes(fix.replace('<dir>', fs.realpathSync(s.dir))), r.error);
    });
  }
});

test('the command line without a module exits with status 3 and the same message', () => {
  withStage({}, (s) => {
    const r = s.command(['--json'], 'darwin-x64');
    assert.strictEqual(r.status, 3);
    assert.match(r.stderr, /no native module for darwin-x64: .*build-from-source\.js/);
    assert.strictEqual(s.command(['--version'], 'darwin-x64').stdout, `${manifest.version}\n`);
  });
});

test('the manifests: no install script, no platform limit or runtime dependency on the main package, no @corvit package in the repository', () => {
  const platforms = Object.keys(TARGETS).map((t) => [t, platformManifest(t, manifest.version)]);
  for (const m of [manifest, ...platforms.map(([, p]) => p)]) {
    for (const hook of ['preinstall', 'install', 'postinstall']) assert.ok(!(m.scripts && m.scripts[hook]), `${m.name} ${hook}`);
  }
  assert.ok(!manifest.os && !manifest.cpu && !manifest.libc);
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
  for (const f of ['package.json', 'README.md', 'LICENSE', 'index.js', 'index.d.ts', 'catalogue.json', 'bin/corvit.js',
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
