'use strict';

// The type declarations: a program that uses the API type-checks, a program
// that misuses it does not, and the unions of names are those of the
// catalogue.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const root = path.join(__dirname, '..', '..');
const catalogue = require('../../catalogue.json');
const tsc = require.resolve('typescript/bin/tsc', { paths: [root] });

function typeCheck(project) {
  const r = spawnSync(process.execPath, [tsc, '-p', path.join(root, 'test', 'types', project)],
    { cwd: root, encoding: 'utf8', timeout: 120000 });
  assert.ifError(r.error);
  return r;
}

test('a program that uses the API type-checks, its misuses marked as errors included', () => {
  const r = typeCheck('tsconfig.json');
  assert.strictEqual(r.stdout + r.stderr, '');
  assert.strictEqual(r.status, 0);
});

test('a program that misuses the API fails to type-check, at each misuse', () => {
  const r = typeCheck('tsconfig.misuse.json');
  assert.notStrictEqual(r.status, 0);
  const errors = r.stdout.split('\n').filter((l) => l.includes('error TS'))
    .map((l) => l.replace(/^.*misuse\.ts\((\d+),\d+\): error (TS\d+).*$/, '$1 $2'));
  assert.deepStrictEqual(errors, ['6 TS2820', '7 TS2322', '9 TS2322'], r.stdout);
});

function union(source, name) {
  const start = source.indexOf(`export type ${name} =`);
  assert.ok(start >= 0, `index.d.ts declares ${name}`);
  const body = source.slice(start, source.indexOf(';', start));
  return [...body.matchAll(/\|\s*("(?:[^"\\]|\\.)*")/g)].map((m) => JSON.parse(m[1]));
}

test('the unions of index.d.ts hold exactly the names of catalogue.json', () => {
  const source = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  assert.deepStrictEqual(union(source, 'TechniqueName'), catalogue.techniques.map((t) => t.name));
  assert.deepStrictEqual(union(source, 'SettingName'), catalogue.settings);
  assert.deepStrictEqual(union(source, 'BrandName'), catalogue.brands.map((b) => b.name));
  assert.deepStrictEqual(union(source, 'BrandType'), [...new Set(catalogue.brands.map((b) => b.type))]);
});
