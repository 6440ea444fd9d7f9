'use strict';

// The module as JavaScript sees it: the export, the result object, options
// that reach the engine, synchronous errors, overlapping calls, workers.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const corvit = require('../..');
const catalogue = require('../../catalogue.json');

const techniqueNumber = new Map(catalogue.techniques.map((t) => [t.name, t.number]));

test('the module exports info and supported, and nothing else', () => {
  assert.deepStrictEqual(Object.keys(corvit), ['supported', 'info']);
  assert.strictEqual(corvit.supported, true);
  const native = require(path.join(__dirname, '..', '..', 'build', 'Release', 'Corvit.node'));
  assert.deepStrictEqual(Object.keys(native), ['info']);
});

test('info() resolves with the six properties and the layers, in order, well typed', async () => {
  const p = corvit.info();
  assert.ok(p instanceof Promise);
  const r = await p;
  assert.deepStrictEqual(Object.keys(r),
    ['isVM', 'brand', 'type', 'conclusion', 'percentage', 'detectedTechniques', 'layers']);
  assert.strictEqual(typeof r.isVM, 'boolean');
  assert.strictEqual(typeof r.brand, 'string');
  assert.strictEqual(typeof r.type, 'string');
  assert.strictEqual(typeof r.conclusion, 'string');
  assert.ok(Number.isInteger(r.percentage) && r.percentage >= 0 && r.percentage <= 100);
  assert.strictEqual(r.isVM, r.percentage === 100);
  assert.ok(Array.isArray(r.detectedTechniques));
  const numbers = r.detectedTechniques.map((n) => techniqueNumber.get(n));
  const withProbe = new Set(catalogue.techniques.filter((t) => t.probe).map((t) => t.number));
  for (const n of numbers) assert.ok(withProbe.has(n), String(n));
  assert.deepStrictEqual(numbers, [...numbers].sort((a, b) => a - b));
  // Each layer a brand of the catalogue, of a kind of its own, innermost
  // first; none without the verdict.
  const byId = new Map(catalogue.brands.map((b) => [b.id, b]));
  const kinds = r.layers.map((l) => {
    assert.deepStrictEqual(Object.keys(l), ['id', 'brand', 'type', 'chain']);
    const b = byId.get(l.id);
    assert.ok(b, l.id);
    assert.deepStrictEqual([l.brand, l.type], [b.name, b.type]);
    // The chain: the layer's id, then each brand it refines in turn.
    const chain = [l.id];
    while (byId.get(chain[chain.length - 1]).refines) chain.push(byId.get(chain[chain.length - 1]).refines);
    assert.deepStrictEqual(l.chain, chain);
    return ['container', 'vm', 'confidential'].indexOf(b.layer);
  });
  assert.deepStrictEqual(kinds, [...new Set(kinds)].sort());
  assert.ok(!kinds.includes(-1));
  if (!r.isVM) assert.deepStrictEqual(r.layers, []);
});

test('arguments that are not an options object behave like none', async () => {
  const plain = await corvit.info();
  for (const args of [[42], [true], [null], [undefined], ['MULTIPLE'], [{}, { settings: ['MULTIPLE'] }]]) {
    assert.deepStrictEqual(await corvit.info(...args), plain, JSON.stringify(args));
  }
});

test('a technique without a probe here runs nothing', async () => {
  const r = await corvit.info({ techniques: { only: ['GPU_CAPABILITIES'] } });
  assert.deepStrictEqual(r, {
    isVM: false, brand: 'Unknown', type: 'Unknown', conclusion: 'Running on bare metal',
    percentage: 0, detectedTechniques: [], layers: [],
  });
});

test('only and disable of the same name fall back to every technique', async () => {
  const everything = await corvit.info();
  const r = await corvit.info({ techniques: { only: ['HYPERVISOR_BIT'], disable: ['HYPERVISOR_BIT'] } });
  assert.deepStrictEqual(r.detectedTechniques, everything.detectedTechniques);
  assert.strictEqual(r.percentage, everything.percentage);
});

test('settings reach the engine', async () => {
  const high = await corvit.info({ settings: ['HIGH_THRESHOLD'], techniques: { only: ['GPU_CAPABILITIES', 'DISK'] } });
  assert.strictEqual(high.isVM, false);
  const dyn = await corvit.info({ settings: ['DYNAMIC'], techniques: { only: ['GPU_CAPABILITIES'] } });
  assert.strictEqual(dyn.conclusion, 'Running on bare metal');
});

test('a throwing getter makes info throw that very exception', () => {
  for (const key of ['settings', 'techniques']) {
    const mine = new Error(`from ${key}`);
    const options = { get [key]() { throw mine; } };
    assert.throws(() => corvit.info(options), (e) => e === mine);
  }
  const inner = new Error('only');
  assert.throws(() => corvit.info({ techniques: { get only() { throw inner; } } }), (e) => e === inner);
});

test('overlapping calls all settle with the same result', async () => {
  const results = await Promise.all(Array.from({ length: 200 }, () => corvit.info()));
  for (const r of results) assert.deepStrictEqual(r, results[0]);
});

test('a worker terminated before its call completes leaves the process running', async () => {
  const worker = new Worker(`
    const { parentPort } = require('node:worker_threads');
    const corvit = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
    for (let i = 0; i < 50; i++) corvit.info({ settings: ['DYNAMIC'] });
    parentPort.postMessage('called');
  `, { eval: true });
  await new Promise((resolve) => worker.once('message', resolve));
  await worker.terminate();
  const r = await corvit.info();
  assert.strictEqual(typeof r.isVM, 'boolean');
});

test('every call gets an answer of its own: changing one changes no other', async () => {
  const first = await corvit.info();  // computed, or the engine's last answer
  const pristine = structuredClone(first);
  const calls = [first, await corvit.info(), ...(await Promise.all([corvit.info(), corvit.info()]))];
  for (const r of calls) {
    r.brand = 'changed';
    r.detectedTechniques.push('CHANGED');
    r.layers.push({ id: 'changed' });
    for (const l of r.layers) l.id = 'changed';
  }
  const again = await corvit.info();
  assert.deepStrictEqual(again, pristine);
  assert.ok(!calls.includes(again));
});

test('answers stay right while calls switch between options', async () => {
  const sets = [undefined, { techniques: { only: ['GPU_CAPABILITIES'] } }, { settings: ['MULTIPLE'] }];
  const expected = [];
  for (const options of sets) expected.push(structuredClone(await corvit.info(options)));
  // Each switch replaces the engine's last answer; the calls that repeat it
  // are the warm ones.
  for (const i of [0, 0, 1, 1, 0, 2, 2, 1, 0, 0]) {
    assert.deepStrictEqual(await corvit.info(sets[i]), expected[i], `options ${i}`);
  }
  const order = [0, 0, 1, 0, 2, 2];
  const mixed = await Promise.all(order.map((i) => corvit.info(sets[i])));
  mixed.forEach((r, k) => assert.deepStrictEqual(r, expected[order[k]]));
  // A second copy of index.js shares the native module (loaded once per
  // environment): an answer that one copy was handed is news to the other.
  const main = require.resolve('../..');
  const cached = require.cache[main];
  delete require.cache[main];
  const other = require(main);
  require.cache[main] = cached;
  assert.notStrictEqual(other.info, corvit.info);
  const steps = [[corvit, 1], [corvit, 1], [other, 2], [other, 2], [corvit, 2], [other, 1], [other, 1], [corvit, 1]];
  for (const [who, i] of steps) {
    assert.deepStrictEqual(await who.info(sets[i]), expected[i], `options ${i}`);
  }
});

test('a loop that awaits warm calls lets timers run', async () => {
  await corvit.info();
  let fired = false;
  setTimeout(() => { fired = true; }, 1);
  for (let i = 0; i < 1e6 && !fired; i++) await corvit.info();
  assert.ok(fired);
});
