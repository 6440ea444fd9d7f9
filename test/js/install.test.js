'use strict';

// Packaging: what the install step decides (prebuilt module, build from
// source, nothing at all off Linux x86-64), where index.js finds the module,
// and what the tarball ships. The installs of a packed tarball into a fresh
// project, with and without a compiler, run in CI (scripts/check-package.sh).
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const built = path.join(root, 'build', 'Release', 'Corvit.node');

// A package directory with the install step and index.js, a prebuilt module
// that loads or one that does not, and a stand-in for cmake-js that records
// how it was called and exits with the given status.
function stage({ prebuilt, cmakeJsStatus } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-install-'));
  fs.mkdirSync(path.join(dir, 'scripts'));
  fs.copyFileSync(path.join(root, 'scripts', 'install.js'), path.join(dir, 'scripts', 'install.js'));
  fs.copyFileSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
  if (prebuilt) {
    fs.mkdirSync(path.join(dir, 'prebuilds', 'linux-x64'), { recursive: true });
    const target = path.join(dir, 'prebuilds', 'linux-x64', 'Corvit.node');
    if (prebuilt === 'good') fs.copyFileSync(built, target);
    else fs.writeFileSync(target, 'not an ELF file');
  }
  if (cmakeJsStatus !== undefined) {
    const binDir = path.join(dir, 'node_modules', 'cmake-js', 'bin');
    fs.mkdirSync(binDir, { recursive: true });
    fs.writeFileSync(path.join(binDir, 'cmake-js'),
      "require('fs').writeFileSync('cmake-js-called', JSON.stringify({ args: process.argv.slice(2), cwd: process.cwd() }));\n" +
      `process.exit(${cmakeJsStatus});\n`);
  }
  const preload = path.join(dir, 'platform.js');
  fs.writeFileSync(preload, "Object.defineProperty(process, 'platform', { value: process.env.FAKE_PLATFORM });\n" +
    "Object.defineProperty(process, 'arch', { value: process.env.FAKE_ARCH });\n");
  return {
    dir,
    run(file, { platform, env = {} } = {}) {
      const argv = platform ? ['-r', preload, file] : [file];
      const r = spawnSync(process.execPath, argv, {
        cwd: dir, encoding: 'utf8', timeout: 60000,
        env: { ...process.env, npm_config_build_from_source: '', FAKE_PLATFORM: platform && platform[0], FAKE_ARCH: platform && platform[1], ...env },
      });
      assert.ifError(r.error);
      return r;
    },
    cmakeJsCall() {
      const f = path.join(dir, 'cmake-js-called');
      return fs.existsSync(f) ? JSON.parse(fs.readFileSync(f, 'utf8')) : null;
    },
    exists: (p) => fs.existsSync(path.join(dir, p)),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}

function withStage(options, body) {
  const s = stage(options);
  try { body(s); } finally { s.remove(); }
}

test('off Linux x86-64 the install step builds nothing, leaves nothing, and exits cleanly', () => {
  for (const platform of [['darwin', 'arm64'], ['win32', 'x64'], ['linux', 'arm64']]) {
    withStage({ prebuilt: 'good', cmakeJsStatus: 0 }, (s) => {
      const r = s.run('scripts/install.js', { platform });
      assert.strictEqual(r.status, 0, r.stderr);
      assert.match(r.stdout, new RegExp(`supports Linux on x86-64 only; this is ${platform[0]} on ${platform[1]}`));
      assert.strictEqual(s.cmakeJsCall(), null);
      assert.ok(!s.exists('build'));
    });
  }
});

test('a prebuilt module that loads is used and nothing is built', () => {
  withStage({ prebuilt: 'good', cmakeJsStatus: 0 }, (s) => {
    const r = s.run('scripts/install.js');
    assert.strictEqual(r.status, 0, r.stderr);
    assert.match(r.stdout, /using the prebuilt module/);
    assert.strictEqual(s.cmakeJsCall(), null);
  });
});

test('a prebuilt module that does not load, or none, or --build-from-source: the step builds with cmake-js', () => {
  const cases = [
    { prebuilt: 'broken', says: /the prebuilt module does not load here \(.+\); building from source/ },
    { prebuilt: undefined, says: /no prebuilt module; building from source/ },
    { prebuilt: 'good', env: { npm_config_build_from_source: 'true' }, says: /building from source, as asked/ },
  ];
  for (const { prebuilt, env, says } of cases) {
    withStage({ prebuilt, cmakeJsStatus: 0 }, (s) => {
      const r = s.run('scripts/install.js', { env });
      assert.strictEqual(r.status, 0, r.stderr);
      assert.match(r.stdout, says);
      assert.deepStrictEqual(s.cmakeJsCall(), { args: ['compile', '--out', 'build'], cwd: fs.realpathSync(s.dir) });
    });
  }
});

test('a failed build from source fails the install with a message that says what it needs', () => {
  withStage({ prebuilt: 'broken', cmakeJsStatus: 1 }, (s) => {
    const r = s.run('scripts/install.js');
    assert.strictEqual(r.status, 1);
    assert.match(r.stdout, /building from source failed: it needs a C\+\+17 compiler and CMake/);
  });
  withStage({}, (s) => {
    const r = s.run('scripts/install.js');
    assert.strictEqual(r.status, 1);
    assert.match(r.stdout, /cannot build: cmake-js is not installed/);
  });
});

const loadInfo = "require('./index.js').info({ techniques: { only: ['GPU_CAPABILITIES'] } })" +
  '.then((r) => process.stdout.write(r.conclusion))';

test('index.js loads the module built here, else the prebuilt one, and says why when it cannot', () => {
  withStage({ prebuilt: 'good' }, (s) => {
    const ok = spawnSync(process.execPath, ['-e', loadInfo], { cwd: s.dir, encoding: 'utf8' });
    assert.strictEqual(ok.stdout, 'Running on bare metal', ok.stderr);
    // A module built here that does not load gives way to the prebuilt one.
    fs.mkdirSync(path.join(s.dir, 'build', 'Release'), { recursive: true });
    fs.writeFileSync(path.join(s.dir, 'build', 'Release', 'Corvit.node'), 'broken');
    const fallback = spawnSync(process.execPath, ['-e', loadInfo], { cwd: s.dir, encoding: 'utf8' });
    assert.strictEqual(fallback.stdout, 'Running on bare metal', fallback.stderr);
  });
  withStage({}, (s) => {
    const r = spawnSync(process.execPath, ['-e', "require('./index.js')"], { cwd: s.dir, encoding: 'utf8' });
    assert.notStrictEqual(r.status, 0);
    assert.match(r.stderr, /Corvit\.node is not built \(did the install step of the package run\?\); build it with "npm rebuild corvit"/);
  });
  withStage({ prebuilt: 'broken' }, (s) => {
    const r = spawnSync(process.execPath, ['-e', "require('./index.js')"], { cwd: s.dir, encoding: 'utf8' });
    assert.notStrictEqual(r.status, 0);
    assert.match(r.stderr, /Corvit\.node does not load:\n {2}.*prebuilds\/linux-x64\/Corvit\.node: /);
  });
});

test('require on another platform throws an Error naming the supported platform and this one', () => {
  withStage({ prebuilt: 'good' }, (s) => {
    const check = path.join(s.dir, 'check.js');
    fs.writeFileSync(check, "try { require('./index.js'); } catch (e) {\n" +
      "  process.stdout.write(`${e instanceof Error} ${e.message}`); process.exit(0); }\nprocess.exit(1);\n");
    for (const platform of [['darwin', 'arm64'], ['linux', 'arm64'], ['win32', 'x64']]) {
      const r = s.run(check, { platform });
      assert.strictEqual(r.status, 0, r.stderr);
      assert.strictEqual(r.stdout, `true corvit supports Linux on x86-64 only; this is ${platform[0]} on ${platform[1]}`);
    }
  });
});

test('the tarball ships the sources of the build, the module face and the install step, and no tests or build output', () => {
  const r = spawnSync('npm', ['pack', '--dry-run', '--json', '--ignore-scripts'], { cwd: root, encoding: 'utf8', timeout: 120000 });
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, r.stderr);
  const files = new Set(JSON.parse(r.stdout)[0].files.map((f) => f.path));
  for (const f of ['package.json', 'README.md', 'index.js', 'index.d.ts', 'catalogue.json', 'bin/corvit.js',
    'scripts/install.js', 'CMakeLists.txt']) {
    assert.ok(files.has(f), f);
  }
  const sources = (dir) => fs.readdirSync(path.join(root, dir), { recursive: true })
    .filter((f) => /\.(cpp|hpp|inc)$/.test(f)).map((f) => `${dir}/${f}`);
  for (const f of ['binding', 'engine', 'support', 'techniques'].flatMap(sources)) assert.ok(files.has(f), f);
  const prebuilt = fs.existsSync(path.join(root, 'prebuilds', 'linux-x64', 'Corvit.node'));
  assert.strictEqual(files.has('prebuilds/linux-x64/Corvit.node'), prebuilt);
  for (const f of files) {
    assert.doesNotMatch(f, /^(test|bench|build[^/]*|node_modules|\.ci)\//, f);
    assert.doesNotMatch(f, /^scripts\/(?!install\.js$)/, f);
    assert.doesNotMatch(f, /\.(log|tgz)$/, f);
  }
});
