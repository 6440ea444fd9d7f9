'use strict';

// info({ explain: true }): the evidence of every detected technique, the
// score against the threshold and the techniques behind each layer; the
// same answer as without it where they overlap, warm or cold; and nothing
// personal in it.
const test = require('node:test');
const assert = require('node:assert');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const corvit = require('../..');
const catalogue = require('../../catalogue.json');
const { tempDir, writeFile } = require('./e2e');

const root = path.join(__dirname, '..', '..');
const pointsOf = new Map(catalogue.techniques.map((t) => [t.name, t.points]));
const votesOf = new Map(catalogue.techniques.map((t) => [t.name, t.votes]));
const explainOnly = (a) => {
  const { evidence, score, threshold, ...plain } = a;
  return { ...plain, layers: plain.layers.map(({ techniques, ...l }) => l) };
};

// info() in a fresh process, as a cold call answers it.
function freshInfo(options, env = process.env) {
  const script = `require(${JSON.stringify(root)}).info(${JSON.stringify(options)})` +
    '.then((r) => process.stdout.write(JSON.stringify(r)))';
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env, timeout: 60000 });
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('an explained answer: evidence per detected technique, score, threshold, the layers\' techniques', async () => {
  for (const options of [{ explain: true }, { explain: true, settings: ['HIGH_THRESHOLD'] },
    { explain: true, techniques: { only: ['GPU_CAPABILITIES'] } }]) {
    const r = await corvit.info(options);
    assert.deepStrictEqual(Object.keys(r), ['isVM', 'brand', 'type', 'conclusion', 'percentage',
      'detectedTechniques', 'layers', 'evidence', 'score', 'threshold']);
    assert.deepStrictEqual(r.evidence.map((e) => e.technique), r.detectedTechniques);
    for (const e of r.evidence) {
      assert.deepStrictEqual(Object.keys(e), ['technique', 'points', 'brands', 'source', 'seen', 'weight']);
      assert.ok(['decides', 'agrees', 'outranked', 'stale', 'counts'].includes(e.weight), e.weight);
      assert.strictEqual(e.points, e.weight === 'stale' ? 0 : pointsOf.get(e.technique));
      assert.strictEqual(e.brands.length === 0, e.weight === 'counts', e.technique);
      for (const b of e.brands) {
        assert.ok(votesOf.get(e.technique).includes(b.id), `${e.technique} voted for ${b.id}`);
        assert.ok(Number.isInteger(b.votes) && b.votes > 0);
      }
      assert.ok(e.source.length > 0, e.technique);
      assert.ok(e.seen.length > 0 && e.seen.length <= 160, e.technique);
      assert.match(e.seen, /^[\x20-\x7e]*$/);
    }
    assert.strictEqual(r.score, r.evidence.reduce((s, e) => s + e.points, 0));
    assert.strictEqual(r.threshold, options.settings ? 300 : 150);
    assert.strictEqual(r.isVM, r.score >= r.threshold);
    for (const l of r.layers) {
      assert.deepStrictEqual(Object.keys(l), ['id', 'brand', 'type', 'chain', 'techniques']);
      for (const t of l.techniques) assert.ok(r.detectedTechniques.includes(t), t);
    }
  }
});

test('with and without explain, warm and cold: one answer where they overlap', async () => {
  const sets = [{}, { settings: ['MULTIPLE'] }, { techniques: { only: ['HYPERVISOR_BIT', 'DOCKERENV', 'VMID'] } }];
  for (const o of sets) {
    assert.deepStrictEqual(freshInfo(o), explainOnly(freshInfo({ ...o, explain: true })), JSON.stringify(o));
  }
  // Calls that switch options and switch explain on and off, warm ones among
  // them, each get the answer of their options. (Within one process a later
  // computation replays kept outcomes, so the expectations are this
  // process's own.)
  const here = [];
  for (const o of sets) here.push(structuredClone(await corvit.info({ ...o, explain: true })));
  const steps = [[0, true], [0, false], [0, true], [1, false], [1, true], [0, false], [2, true], [2, true], [0, true]];
  for (const [i, explain] of steps) {
    const r = await corvit.info({ ...sets[i], explain });
    assert.deepStrictEqual(r, explain ? here[i] : explainOnly(here[i]), `options ${i}, explain ${explain}`);
  }
  // Each explained answer is a copy of its own.
  const a = await corvit.info({ explain: true });
  a.evidence.push({ technique: 'CHANGED' });
  a.layers.forEach((l) => l.techniques.push('CHANGED'));
  assert.deepStrictEqual(await corvit.info({ explain: true }), here[0]);
});

test('no host name, user name, home directory or full hardware address appears in an answer', (t) => {
  const home = tempDir(t, 'evidence-home');
  const secrets = ['zq81-host-name', 'zq81-user', home, 'zq81-plans.odt'];
  writeFile(home, '.local/share/recently-used.xbel',
    `<xbel><bookmark href="file://${home}/zq81-plans.odt"/></xbel>\n`);
  for (const list of Object.values(os.networkInterfaces())) {
    for (const i of list) if (i.mac && i.mac !== '00:00:00:00:00:00') secrets.push(i.mac);
  }
  const env = { ...process.env, HOSTNAME: 'zq81-host-name', USER: 'zq81-user', LOGNAME: 'zq81-user', HOME: home };
  const r = freshInfo({ explain: true }, env);
  assert.ok(r.detectedTechniques.includes('FILE_ACCESS_HISTORY'), 'the list was read');
  const text = JSON.stringify(r);
  for (const s of secrets) assert.ok(!text.includes(s), `${s} in the answer`);
});
