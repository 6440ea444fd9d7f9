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
const { withNames } = require('../../scripts/make-types');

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

test('the unions of names in index.d.ts are those that catalogue.json gives', () => {
  const source = fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8');
  assert.ok(withNames(source, catalogue) === source, 'index.d.ts is out of date: run `npm run catalogue`');
  for (const name of ['TechniqueName', 'SettingName', 'BrandName', 'BrandId', 'BrandType']) {
    assert.ok(source.includes(`export type ${name} =`), name);
  }
});
