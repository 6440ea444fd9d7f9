'use strict';

// The README against the system: its tables of techniques, settings,
// brands and systemd-detect-virt's ids hold the catalogue's names, points,
// types and mapping and the command's privileges, its JavaScript and
// TypeScript examples run and type-check, and its shell example prints what
// the answer says, as root and as an ordinary user.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { asNobody, canDrop, readableCopy } = require('./readable_copy');

const root = path.join(__dirname, '..', '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const catalogue = require('../../catalogue.json');
const brandNames = new Set(catalogue.brands.map((b) => b.name));

// The rows of the table that follows the heading, as arrays of cells.
function table(heading) {
  const start = readme.indexOf(`\n${heading}\n`);
  assert.ok(start >= 0, heading);
  const lines = readme.slice(start).split('\n');
  const first = lines.findIndex((l) => l.startsWith('|'));
  const rows = [];
  for (let i = first + 2; i < lines.length && lines[i].startsWith('|'); i++) {
    rows.push(lines[i].slice(1, -1).split(' | ').map((c) => c.trim()));
  }
  return rows;
}

function codeBlock(language) {
  const m = readme.match(new RegExp('```' + language + '\\n([\\s\\S]*?)```', 'g'));
  assert.ok(m, language);
  return m.map((b) => b.replace(/^```\w*\n/, '').replace(/```$/, ''));
}

test('the set-up commands stand in the README', () => {
  assert.ok(readme.includes('```sh\nnpm install && npx corvit\n```'));
  assert.ok(readme.includes('```sh\nnpm test\n```'));
});

test('the techniques table: the catalogue\'s techniques with probes, their points, privileges, processors and brand names', () => {
  const list = spawnSync(process.execPath, [path.join(root, 'bin', 'corvit.js'), '--catalogue', '--json'], { encoding: 'utf8' });
  const privileges = new Map(JSON.parse(list.stdout).techniques.map((t) => [t.name, t.privileges]));
  const rows = table('## Techniques');
  const withProbe = catalogue.techniques.filter((t) => t.probe);
  assert.deepStrictEqual(rows.map(([n, name, points]) => [Number(n), name.replace(/`/g, ''), Number(points)]),
    withProbe.map((t) => [t.number, t.name, t.points]));
  const architectures = new Map(withProbe.map((t) => [t.name, t.architectures.join(', ')]));
  for (const [, name, , , privilege, runsOn, brands] of rows) {
    const technique = name.replace(/`/g, '');
    assert.strictEqual(privilege === '-' ? 'none' : privilege, privileges.get(technique), technique);
    assert.strictEqual(runsOn, architectures.get(technique), technique);
    if (brands === 'none') continue;
    for (const brand of brands.split(';')[0].split(', ')) assert.ok(brandNames.has(brand), `${technique}: ${brand}`);
  }
});

test('the brands table is the one the catalogue writes', () => {
  const { withBrandsTable } = require('../../scripts/make-readme-brands');
  assert.strictEqual(withBrandsTable(readme, catalogue), readme, 'run npm run catalogue');
  const rows = table('## Brands');
  assert.deepStrictEqual(rows.map(([n, id, name]) => [Number(n), id.replace(/`/g, ''), name]),
    catalogue.brands.map((b) => [b.number, b.id, b.name]));
});

test('the table of systemd-detect-virt\'s ids is the catalogue\'s mapping, and holds every id the installed tool lists', () => {
  const { list, listCvm } = catalogue.systemdDetectVirt;
  const layerOf = new Map(catalogue.brands.map((b) => [b.id, b.layer]));
  const code = (cell) => (cell === '-' ? null : cell.replace(/`/g, ''));
  assert.deepStrictEqual(table('### systemd-detect-virt\'s ids').map(([id, brand, layer]) => [code(id), code(brand), layer]),
    [['none', 'none', '-'], ...[...list, ...listCvm].map((e) => [e.id, e.brand, e.brand ? layerOf.get(e.brand) : '-'])]);
  const tool = ['/usr/bin/systemd-detect-virt', '/bin/systemd-detect-virt'].find((p) => fs.existsSync(p));
  if (!tool) return;
  const listed = spawnSync(tool, ['--list'], { encoding: 'utf8', timeout: 60000 });
  assert.strictEqual(listed.status, 0, listed.stderr);
  const mapped = new Set(['none', ...list.map((e) => e.id)]);
  for (const id of listed.stdout.trim().split('\n')) assert.ok(mapped.has(id), `${id} of ${tool} --list`);
});

test('the shell example prints what the layers say, as root and as an ordinary user', { skip: !canDrop && 'needs root and setpriv' }, () => {
  const [example] = codeBlock('sh').filter((b) => b.includes('case " $(corvit --vm --chain) " in'));
  assert.ok(example);
  // The command as npm installs it: a link named corvit on the PATH.
  const copy = readableCopy(root);
  try {
    const shims = path.join(copy.dir, 'shims');
    fs.mkdirSync(shims, { mode: 0o755 });
    fs.symlinkSync(path.join(copy.dir, 'bin', 'corvit.js'), path.join(shims, 'corvit'));
    const env = { PATH: `${shims}:${path.dirname(process.execPath)}:/usr/bin:/bin`, HOME: '/nonexistent' };
    const run = (prefix, argv) => {
      const r = spawnSync(prefix[0], [...prefix.slice(1), ...argv], { cwd: '/', encoding: 'utf8', env, timeout: 120000 });
      assert.ifError(r.error);
      assert.strictEqual(r.stderr, '');
      return r.stdout;
    };
    for (const prefix of [[], ['setpriv', ...asNobody]]) {
      const withPrefix = prefix.length ? prefix : ['env'];
      const { layers } = JSON.parse(run(withPrefix, [process.execPath, '-e',
        `require(${JSON.stringify(copy.dir)}).info().then((r) => console.log(JSON.stringify(r)))`]));
      const kind = (l) => catalogue.brands.find((b) => b.id === l.id).layer;
      const container = layers.find((l) => kind(l) === 'container');
      const vm = layers.find((l) => kind(l) === 'vm');
      const expected = (container ? `in a container: ${container.id}\n` : '') +
        (!vm ? 'no VM\n' : vm.chain.includes('kvm') ? 'a KVM guest\n' : '');
      assert.strictEqual(run(withPrefix, ['sh', '-c', example]), expected, prefix.join(' ') || 'root');
    }
  } finally {
    copy.remove();
  }
});

test('the settings table names exactly the settings', () => {
  assert.deepStrictEqual(table('## Settings').map(([name]) => JSON.parse(name.replace(/`/g, ''))).sort(), [...catalogue.settings].sort());
});

test('the JavaScript example runs and the TypeScript example type-checks', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-readme-'));
  try {
    fs.mkdirSync(path.join(dir, 'node_modules'));
    fs.symlinkSync(root, path.join(dir, 'node_modules', 'corvit'));
    // The webpack settings of "Bundlers" run in the packaging check
    // (scripts/check-bundles.sh).
    const [intro, example] = codeBlock('js').filter((b) => !b.startsWith('// webpack.config.js'));
    // The first screen's program prints the verdict, the brand and each layer's chain.
    assert.ok(intro.includes("require('corvit')"));
    fs.writeFileSync(path.join(dir, 'intro.js'), `${intro}
require('corvit').info().then((r) => process.stderr.write(JSON.stringify(r)));`);
    const first = spawnSync(process.execPath, ['intro.js'], { cwd: dir, encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(first.status, 0, first.stderr);
    const answer = JSON.parse(first.stderr);
    const { inspect } = require('node:util');
    assert.strictEqual(first.stdout, [`${answer.isVM} ${answer.brand}`,
      ...answer.layers.map((l) => `${l.id} ${inspect(l.chain)}`)].map((l) => `${l}\n`).join(''));
    fs.writeFileSync(path.join(dir, 'example.js'), example);
    const js = spawnSync(process.execPath, ['example.js'], { cwd: dir, encoding: 'utf8', timeout: 60000 });
    assert.strictEqual(js.status, 0, js.stderr);
    assert.match(js.stdout, /^(.+: Running inside .+|Running on bare metal, \d+%)\n/);

    const [ts] = codeBlock('ts');
    fs.writeFileSync(path.join(dir, 'example.ts'), ts);
    fs.writeFileSync(path.join(dir, 'globals.d.ts'), 'declare const console: { log(...values: unknown[]): void };\n');
    fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
      compilerOptions: { strict: true, noEmit: true, target: 'es2022', lib: ['es2022'],
        module: 'nodenext', moduleResolution: 'nodenext', types: [] },
      files: ['example.ts', 'globals.d.ts'],
    }));
    const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });
    const r = spawnSync(process.execPath, [tsc, '-p', dir], { cwd: dir, encoding: 'utf8', timeout: 120000 });
    assert.strictEqual(r.stdout + r.stderr, '');
    assert.strictEqual(r.status, 0);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
