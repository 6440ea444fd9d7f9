'use strict';

// Options from hostile callers, generated: wrong types everywhere, long,
// holey and sparse arrays (length 2**32-1 included), proxies whose traps
// throw, getters with side effects (re-entrant calls among them), symbols,
// very long strings and names with NUL bytes. Each case either makes info
// throw synchronously with the caller's own exception, or resolves with the
// answer of the options it understood: the test reads a second, identical
// build of the same case the way the module reads options, and compares
// info's answer with the answer for plain options naming what that reading
// found.
const test = require('node:test');
const assert = require('node:assert');
const { types } = require('node:util');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const fc = require('fast-check');

const corvit = require('../..');
const catalogue = require('../../catalogue.json');

const techniqueNames = catalogue.techniques.map((t) => t.name);
const techniqueNumber = new Map(catalogue.techniques.map((t) => [t.name, t.number]));
const settingNames = ['DYNAMIC', 'EXPERIMENTAL', 'HIGH_THRESHOLD', 'MULTIPLE'];

// ---- the reading of options, as the module does it ----------------------

const denseReadLimit = 2 ** 20;
const isObject = (v) => (typeof v === 'object' && v !== null) || typeof v === 'function';
// Node-API's array test: a Proxy is no array, whatever it wraps.
const isArray = (v) => !types.isProxy(v) && Array.isArray(v);
const isIndexKey = (k, length) => /^(0|[1-9][0-9]{0,9})$/.test(k) && Number(k) < length;

function readNames(value) {
  const names = [];
  if (!isArray(value)) return names;
  const length = value.length;
  const take = (e) => { if (typeof e === 'string') names.push(e); };
  if (length <= denseReadLimit) {
    for (let i = 0; i < length; i++) take(value[i]);
  } else {
    // Every index key of the array and its prototypes, enumerable or not,
    // each read once, in index order.
    const keys = new Set();
    for (let o = value; o !== null; o = Object.getPrototypeOf(o)) {
      for (const k of Reflect.ownKeys(o)) if (typeof k === 'string') keys.add(k);
    }
    const indices = [...keys].filter((k) => isIndexKey(k, length)).map(Number).sort((a, b) => a - b);
    for (const i of indices) take(value[i]);
  }
  return names;
}

// The options understood, as plain options: the active settings and the
// active techniques.
function understood(options) {
  const settings = new Set();
  const active = new Set(techniqueNames);
  if (isObject(options)) {
    for (const n of readNames(options.settings)) {
      if (n === 'EXPERIMENTAL') active.delete('FIRMWARE');
      else if (settingNames.includes(n)) settings.add(n);
    }
    const techniques = options.techniques;
    if (isObject(techniques)) {  // a string ("ALL", "DEFAULT", other) changes nothing here
      const only = readNames(techniques.only).filter((n) => techniqueNames.includes(n));
      if (only.length > 0) {
        active.clear();
        for (const n of only) active.add(n);
      }
      for (const n of readNames(techniques.disable)) active.delete(n);
    }
  }
  const list = [...active];
  return {
    settings: [...settings],
    // No technique left: the engine then takes every technique, and so does
    // an "only" list whose one name is disabled again.
    techniques: list.length ? { only: list } : { only: ['GPU_CAPABILITIES'], disable: ['GPU_CAPABILITIES'] },
  };
}

// ---- the cases: plain data, built twice into live objects -----------------

const nameVocabulary = [
  'MULTIPLE', 'HIGH_THRESHOLD', 'DYNAMIC', 'EXPERIMENTAL', 'ALL', 'DEFAULT', 'NULL_ARG',
  'DOCKERENV', 'CGROUP', 'HYPERVISOR_BIT', 'VMID', 'CPUID_SIGNATURE', 'SYSTEMD', 'HWMON', 'FIRMWARE',
  'DISK', 'GPU_CAPABILITIES', 'MSR', 'WSL_PROC',
  'multiple', 'all', ' DOCKERENV', 'DOCKERENV ', 'DOCKERENV\0', '\0DOCKERENV', 'DOCKER\0ENV', 'MULTIPLE\0',
  '\0', '', 'CGROUP\uD800', 'HYPERVISOR_BIT\u0301', 'ＭＵＬＴＩＰＬＥ',
];
const name = fc.oneof(
  { weight: 6, arbitrary: fc.constantFrom(...nameVocabulary) },
  { weight: 3, arbitrary: fc.constantFrom('DOCKERENV', 'CGROUP', 'HYPERVISOR_BIT', 'VMID', 'MULTIPLE', 'HIGH_THRESHOLD', 'DYNAMIC') },
  { weight: 1, arbitrary: fc.string({ maxLength: 20, unit: 'binary' }) },
  { weight: 1, arbitrary: fc.constantFrom(...techniqueNames) },
);
// Very long strings: a name that continues, and plain filler.
const longString = fc.record({
  k: fc.constant('long'),
  base: fc.constantFrom('DOCKERENV', 'MULTIPLE', 'ALL', 'x'),
  n: fc.constantFrom(1 << 16, 1 << 20, 16 << 20),
});

const primitive = fc.oneof(
  fc.record({ k: fc.constant('prim'), v: fc.oneof(fc.integer(), fc.double(), fc.boolean(), fc.constant(null),
    fc.constant(undefined), fc.bigInt(), name) }),
  fc.record({ k: fc.constant('symbol'), d: fc.constantFrom('MULTIPLE', 'settings', '') }),
);
const thrown = fc.record({ id: fc.nat(1e9), as: fc.constantFrom('error', 'number', 'string', 'symbol', 'null', 'undefined') });
// What a getter does besides answering.
const effect = fc.oneof(
  fc.constant({ do: 'none' }),
  fc.constant({ do: 'reenter' }),
  fc.constant({ do: 'reenterWithOptions' }),
  fc.constant({ do: 'truncateSibling' }),
  fc.record({ do: fc.constant('setSibling'), key: fc.constantFrom('settings', 'techniques', 'only', 'disable'), v: primitive }),
  fc.record({ do: fc.constant('deleteSibling'), key: fc.constantFrom('settings', 'techniques', 'only', 'disable') }),
);
const element = fc.oneof(
  { weight: 16, arbitrary: fc.record({ how: fc.constant('value'), v: fc.oneof({ weight: 4, arbitrary: name.map((v) => ({ k: 'prim', v })) }, primitive) }) },
  { weight: 2, arbitrary: fc.record({ how: fc.constant('getter'), v: name.map((v) => ({ k: 'prim', v })), effect }) },
  { weight: 1, arbitrary: fc.record({ how: fc.constant('throwingGetter'), t: thrown }) },
  { weight: 1, arbitrary: fc.record({ how: fc.constant('value'), v: fc.oneof(longString, fc.constant({ k: 'stringObject' }), fc.constant({ k: 'nested' })) }) },
);
const nameList = fc.oneof(
  { weight: 5, arbitrary: fc.record({ k: fc.constant('list'), how: fc.constant('dense'), items: fc.array(element, { maxLength: 12 }) }) },
  { weight: 2, arbitrary: fc.record({ k: fc.constant('list'), how: fc.constant('holes'), length: fc.integer({ min: 0, max: 3000 }),
    at: fc.array(fc.tuple(fc.nat(3000), element), { maxLength: 6 }) }) },
  { weight: 2, arbitrary: fc.record({ k: fc.constant('list'), how: fc.constant('sparse'),
    length: fc.constantFrom(denseReadLimit, denseReadLimit + 1, 2 ** 31, 2 ** 32 - 1),
    at: fc.array(fc.tuple(fc.oneof(fc.nat(100), fc.constantFrom(2 ** 20, 2 ** 31 - 1, 2 ** 32 - 2)), element), { maxLength: 5 }) }) },
  { weight: 1, arbitrary: fc.record({ k: fc.constant('list'), how: fc.constant('long'), items: fc.array(name, { minLength: 1, maxLength: 4 }) }) },
  { weight: 1, arbitrary: fc.record({ k: fc.constant('arrayLike'), items: fc.array(name, { maxLength: 3 }) }) },
  { weight: 1, arbitrary: fc.record({ k: fc.constant('proxiedList'), items: fc.array(name, { maxLength: 3 }), t: thrown }) },
);
const junk = fc.oneof(
  { weight: 8, arbitrary: primitive },
  { weight: 1, arbitrary: longString },
  { weight: 1, arbitrary: fc.record({ k: fc.constant('throwingProxy'), t: thrown }) },
  { weight: 1, arbitrary: fc.constant({ k: 'revoked' }) },
  { weight: 1, arbitrary: fc.constant({ k: 'typed' }) },
);
const property = (value) => fc.oneof(
  { weight: 12, arbitrary: fc.record({ how: fc.constant('value'), v: value }) },
  { weight: 3, arbitrary: fc.record({ how: fc.constant('getter'), v: value, effect }) },
  { weight: 1, arbitrary: fc.record({ how: fc.constant('throwingGetter'), t: thrown }) },
  { weight: 1, arbitrary: fc.record({ how: fc.constant('inherited'), v: value }) },
);
const containerShape = fc.oneof(
  { weight: 12, arbitrary: fc.constant('plain') },
  { weight: 1, arbitrary: fc.constantFrom('nullProto', 'function', 'array', 'frozen', 'proxy', 'throwingProxy') },
);
const container = (props) => fc.record({
  k: fc.constant('object'), shape: containerShape, props, t: thrown,
  symbolKey: fc.boolean(),
});
const techniquesValue = fc.oneof(
  { weight: 3, arbitrary: container(fc.record({ only: property(fc.oneof({ weight: 4, arbitrary: nameList }, junk)),
    disable: property(fc.oneof({ weight: 4, arbitrary: nameList }, junk)) }, { requiredKeys: [] })) },
  { weight: 1, arbitrary: fc.record({ k: fc.constant('prim'), v: fc.constantFrom('ALL', 'DEFAULT', 'all', 'ALL\0', '') }) },
  { weight: 1, arbitrary: junk },
);
const optionsCase = fc.oneof(
  { weight: 8, arbitrary: container(fc.record({ settings: property(fc.oneof({ weight: 4, arbitrary: nameList }, junk)),
    techniques: property(techniquesValue) }, { requiredKeys: [] })) },
  { weight: 1, arbitrary: junk },
);

// Builds a live value from a case. Every exception that a build throws is
// made fresh and kept by its id, so the test can tell the caller's own
// exception from any other.
class Build {
  constructor() {
    this.thrown = new Map();
    this.reentrant = [];
  }

  exception(t) {
    const make = {
      error: () => new Error(`hostile ${t.id}`),
      number: () => t.id,
      string: () => `hostile ${t.id}`,
      symbol: () => Symbol(`hostile ${t.id}`),
      null: () => null,
      undefined: () => undefined,
    }[t.as];
    if (!this.thrown.has(t.id)) this.thrown.set(t.id, make());
    return this.thrown.get(t.id);
  }

  value(s) {
    switch (s.k) {
      case 'prim': return s.v;
      case 'symbol': return Symbol(s.d);
      case 'long': return s.base + 'A'.repeat(s.n);
      case 'stringObject': return new String('MULTIPLE');
      case 'nested': return ['DOCKERENV'];
      case 'typed': return new Uint8Array(4);
      case 'revoked': { const r = Proxy.revocable({}, {}); r.revoke(); return r.proxy; }
      case 'throwingProxy': {
        const fail = () => { throw this.exception(s.t); };
        return new Proxy({}, { get: fail, has: fail, ownKeys: fail, getOwnPropertyDescriptor: fail, getPrototypeOf: fail });
      }
      case 'arrayLike': return { length: s.items.length, ...s.items };
      case 'proxiedList': {
        const fail = () => { throw this.exception(s.t); };
        return new Proxy([...s.items], { get: fail, ownKeys: fail });
      }
      case 'list': return this.list(s);
      case 'object': return this.object(s);
      default: throw new Error(`unknown case ${s.k}`);
    }
  }

  list(s) {
    let a;
    if (s.how === 'dense') {
      a = [];
      s.items.forEach((e, i) => this.element(a, i, e));
    } else if (s.how === 'long') {
      a = Array.from({ length: 100000 }, (_, i) => s.items[i % s.items.length]);
    } else {
      a = [];
      a.length = s.length;
      for (const [i, e] of s.at) if (i < s.length) this.element(a, i, e);
    }
    return a;
  }

  element(a, i, e) {
    // Defined rather than assigned, so that a later entry at the same index
    // replaces a getter there.
    const d = e.how === 'value' ? { value: this.value(e.v), writable: true, enumerable: true, configurable: true } : this.accessor(e, a);
    Object.defineProperty(a, i, d);
  }

  // A getter (with its effect) or a throwing getter, for a property of
  // `holder`.
  accessor(p, holder) {
    if (p.how === 'throwingGetter') return { get: () => { throw this.exception(p.t); }, enumerable: true, configurable: true };
    return {
      get: () => { this.effect(p.effect, holder); return this.value(p.v); },
      enumerable: true,
      configurable: true,
    };
  }

  effect(e, holder) {
    switch (e.do) {
      case 'reenter': this.reentrant.push(corvit.info()); break;
      case 'reenterWithOptions': this.reentrant.push(corvit.info({ settings: ['MULTIPLE'], techniques: { only: ['DOCKERENV'] } })); break;
      case 'truncateSibling': if (Array.isArray(holder)) holder.length = 0; break;
      case 'setSibling': Reflect.set(holder, e.key, this.value(e.v)); break;
      case 'deleteSibling': Reflect.deleteProperty(holder, e.key); break;
      default: break;
    }
  }

  object(s) {
    const base = { plain: () => ({}), nullProto: () => Object.create(null), function: () => function options() {},
      array: () => [], frozen: () => ({}), proxy: () => ({}), throwingProxy: () => ({}) }[s.shape]();
    const inherited = Object.create(null);
    let inheriting = false;
    for (const [key, p] of Object.entries(s.props)) {
      if (p.how === 'value') base[key] = this.value(p.v);
      else if (p.how === 'inherited') { inherited[key] = this.value(p.v); inheriting = true; } else Object.defineProperty(base, key, this.accessor(p, base));
    }
    if (s.symbolKey) base[Symbol('settings')] = ['MULTIPLE'];
    if (inheriting && s.shape !== 'nullProto') Object.setPrototypeOf(base, inherited);
    if (s.shape === 'frozen') Object.freeze(base);
    if (s.shape === 'proxy') return new Proxy(base, { get: (target, key) => Reflect.get(target, key) });
    if (s.shape === 'throwingProxy') return new Proxy(base, { get: () => { throw this.exception(s.t); } });
    return base;
  }
}

// ---- the property ---------------------------------------------------------

function wellFormed(r) {
  assert.deepStrictEqual(Object.keys(r), ['isVM', 'brand', 'type', 'conclusion', 'percentage', 'detectedTechniques', 'layers']);
  assert.strictEqual(typeof r.isVM, 'boolean');
  for (const k of ['brand', 'type', 'conclusion']) assert.strictEqual(typeof r[k], 'string');
  assert.ok(Number.isInteger(r.percentage) && r.percentage >= 0 && r.percentage <= 100);
  const numbers = r.detectedTechniques.map((n) => techniqueNumber.get(n));
  assert.ok(numbers.every((n) => n !== undefined), r.detectedTechniques.join());
  assert.deepStrictEqual(numbers, [...numbers].sort((a, b) => a - b));
}

async function check(recipe) {
  const live = new Build();
  const model = new Build();
  const options = live.value(recipe);
  let expected;
  let modelThrew = false;
  let modelException;
  try {
    expected = understood(model.value(recipe));
  } catch (e) {
    modelThrew = true;
    modelException = e;
  }

  let promise;
  try {
    promise = corvit.info(options);
  } catch (e) {
    assert.ok(modelThrew, `info threw ${String(e)} where the reading found no exception`);
    // The caller's own exception, the very value; an exception of the
    // runtime itself (a revoked proxy) by its kind and message.
    const id = [...model.thrown].find(([, v]) => Object.is(v, modelException));
    if (id) assert.ok(Object.is(e, live.thrown.get(id[0])), `info threw ${String(e)}, not the caller's own exception`);
    else assert.ok(e instanceof TypeError && e.message === modelException.message, String(e));
    return;
  }
  assert.ok(!modelThrew, `info returned a Promise where the caller's exception ${String(modelException)} was due`);
  assert.ok(promise instanceof Promise);
  const [got, plain] = await Promise.all([promise, corvit.info(expected)]);
  wellFormed(got);
  assert.deepStrictEqual(got, plain, `understood as ${JSON.stringify(expected)}`);
  for (const p of [...live.reentrant, ...model.reentrant]) wellFormed(await p);
}

// Cases named in the brief of this test, run before the generated ones.
const named = (v) => ({ how: 'value', v: { k: 'prim', v } });
const sparse = (length, at) => ({ k: 'list', how: 'sparse', length, at: at.map(([i, v]) => [i, named(v)]) });
const options = (props, shape = 'plain') => ({ k: 'object', shape, props, t: { id: 1, as: 'error' }, symbolKey: false });
const value = (v) => ({ how: 'value', v });
const examples = [
  options({ techniques: value(options({ only: value(sparse(2 ** 32 - 1, [[0, 'DOCKERENV'], [2 ** 32 - 2, 'CGROUP']])) })) }),
  options({ settings: value(sparse(2 ** 32 - 1, [[2 ** 32 - 2, 'MULTIPLE']])) }),
  options({ techniques: value(options({ disable: value({ k: 'list', how: 'long', items: ['DOCKERENV', 7, 'CGROUP'] }) })) }),
  options({ settings: value({ k: 'list', how: 'long', items: ['MULTIPLE', 'HIGH_THRESHOLD'] }) }),
  options({ techniques: value(options({ only: value({ k: 'list', how: 'dense', items: [named('DOCKERENV\0'), named('CGROUP')] }) })) }),
  options({ settings: { how: 'throwingGetter', t: { id: 2, as: 'error' } } }),
  options({ techniques: { how: 'throwingGetter', t: { id: 3, as: 'undefined' } } }),
  options({}, 'throwingProxy'),
  { k: 'revoked' },
  { k: 'symbol', d: 'MULTIPLE' },
  options({ techniques: value({ k: 'long', base: 'ALL', n: 16 << 20 }) }),
  options({ settings: { how: 'getter', v: { k: 'list', how: 'dense', items: [named('MULTIPLE')] }, effect: { do: 'reenter' } } }),
];

test('hostile options throw the caller\'s own exception or resolve with what was understood', { timeout: 600000 }, async () => {
  await fc.assert(fc.asyncProperty(optionsCase, check), {
    numRuns: Number(process.env.CORVIT_OPTIONS_RUNS) || 400,
    examples: examples.map((e) => [e]),
  });
});

test('past 2**20 elements a long array is read whole: non-enumerable and inherited elements count', async () => {
  const long = (name, how) => {
    const list = [];
    list.length = denseReadLimit + 2;
    if (how === 'hidden') Object.defineProperty(list, denseReadLimit, { value: name, enumerable: false });
    else Object.setPrototypeOf(list, Object.assign(Object.create(Array.prototype), { [denseReadLimit + 1]: name }));
    return list;
  };
  const plain = await corvit.info({ settings: ['MULTIPLE'], techniques: { only: ['GPU_CAPABILITIES'] } });
  for (const how of ['hidden', 'inherited']) {
    const got = await corvit.info({ settings: long('MULTIPLE', how), techniques: { only: long('GPU_CAPABILITIES', how) } });
    assert.deepStrictEqual(got, plain, how);
  }
});

// Node 24 itself keeps memory for every native call that returns with the
// caller's exception pending: a bare napi_get_named_property on a throwing
// getter, in a module of a dozen lines, grows by the same 160 bytes a call.
// There the figure says nothing about this module.
const nodeMajor = Number(process.versions.node.split('.')[0]);
test('a throwing options getter leaves no Promise behind: a million such calls keep memory flat',
  { skip: nodeMajor >= 24 && 'node 24 keeps memory for any native call that throws the caller\'s exception' }, () => {
  const script = `
const { info } = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
const bad = { get settings() { throw new Error('no'); } };
const rss = () => { global.gc(); return process.memoryUsage().rss; };
const burst = (n) => { for (let i = 0; i < n; i++) { try { info(bad); } catch {} } };
// Node 22 grows its resident size by some 13 MiB once, within the first few
// hundred thousand such calls through index.js, then holds it.
burst(500000);
const before = rss();
burst(1000000);
process.stdout.write(String((rss() - before) / 2 ** 20));`;
  const r = spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8', timeout: 300000 });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.ok(Number(r.stdout) < 8, `resident memory grew by ${r.stdout} MiB`);
});

test('a sparse array of length 2**32-1 whose prototype throws gives that exception', () => {
  const mine = new Error('from the prototype');
  const trap = () => { throw mine; };
  for (const length of [10, 2 ** 32 - 1]) {
    const list = [];
    list.length = length;
    Object.setPrototypeOf(list, new Proxy(Array.prototype, { get: trap, ownKeys: trap, getOwnPropertyDescriptor: trap, has: trap }));
    assert.throws(() => corvit.info({ settings: list }), (e) => e === mine, `length ${length}`);
  }
});
