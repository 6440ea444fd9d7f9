'use strict';

// Teardown: fifty worker threads load the module, call info() and are
// terminated at random moments, before, during and after their computations,
// while the main thread keeps calling too. Nothing may crash, no Promise of
// the main thread may be lost, and every answer must be the one a fresh
// process gives. This file runs no computation before the workers start, so
// the first (cold) computation of the process is one that a worker started.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const root = path.resolve(__dirname, '..', '..');

// What a normal process answers, computed apart from all this.
function referenceAnswer() {
  const r = spawnSync(process.execPath,
    ['-e', `require(${JSON.stringify(root)}).info().then((r) => process.stdout.write(JSON.stringify(r)))`],
    { encoding: 'utf8', timeout: 120000 });
  if (r.error) throw r.error;
  assert.strictEqual(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

// A small seeded generator, so that a failing run can be repeated.
function generator(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    return x / 2 ** 32;
  };
}

// The worker's script. kind 'exit' leaves on its own in the very tick of its
// calls; the others wait to be terminated.
const workerScript = `
const { parentPort, workerData } = require('node:worker_threads');
parentPort.postMessage({ step: 'started' });
const corvit = require(workerData.root);
const calls = [corvit.info(), corvit.info({ settings: ['MULTIPLE'] }), corvit.info({ techniques: 'ALL' })];
if (workerData.kind === 'exit') process.exit(0);
parentPort.postMessage({ step: 'called' });
Promise.all(calls).then((r) => parentPort.postMessage({ step: 'done', plain: r[0], all: r[2] }));
`;

const kinds = ['during', 'at once', 'once started', 'after', 'exit'];

function sleep(ms) { return new Promise((resolve) => setTimeout(resolve, ms)); }

// Waits for the message of the given step, or for the worker's end.
function step(worker, name) {
  return new Promise((resolve) => {
    const onMessage = (m) => { if (m.step === name) { done(); resolve(m); } };
    const onExit = () => { done(); resolve(null); };
    function done() { worker.off('message', onMessage); worker.off('exit', onExit); }
    worker.on('message', onMessage);
    worker.on('exit', onExit);
  });
}

test('50 workers terminated at random moments leave the main thread whole', { timeout: 300000 }, async () => {
  const reference = referenceAnswer();
  const seed = Number(process.env.CORVIT_WORKER_SEED) || (Date.now() % 1000000);
  const random = generator(seed);
  const context = `seed ${seed} (set CORVIT_WORKER_SEED to repeat)`;
  const corvit = require(root);

  let firstCalled;
  const called = new Promise((resolve) => { firstCalled = resolve; });
  const errors = [];
  const finished = [];
  const lives = [];
  for (let i = 0; i < 50; i++) {
    const kind = kinds[i % kinds.length];
    const worker = new Worker(workerScript, { eval: true, workerData: { root, kind } });
    worker.on('error', (e) => errors.push(`worker ${i} (${kind}): ${e && e.stack}`));
    worker.on('message', (m) => { if (m.step === 'called') firstCalled(); });
    const exited = new Promise((resolve) => worker.once('exit', resolve));
    lives.push((async () => {
      if (kind === 'at once') {
        await sleep(random() * 3);
      } else if (kind === 'once started') {
        await step(worker, 'started');
      } else if (kind === 'during') {
        await step(worker, 'called');
        await sleep(random() * 40);
      } else if (kind === 'after') {
        const m = await step(worker, 'done');
        if (m) finished.push(m);
      }
      if (kind !== 'exit') await worker.terminate();
      await exited;
    })());
    if (random() < 0.5) await sleep(random() * 5);
  }

  // The main thread calls from the moment the first worker has called until
  // the last worker is gone.
  const mainCalls = [];
  let gone = false;
  const allGone = Promise.all(lives).then(() => { gone = true; });
  await Promise.race([called, allGone]);
  while (!gone) {
    const plain = mainCalls.length % 2 === 0;
    mainCalls.push({ plain, promise: corvit.info(plain ? undefined : { settings: ['MULTIPLE'] }) });
    await sleep(random() * 4);
  }

  const r = await corvit.info();
  assert.deepStrictEqual(errors, [], context);
  assert.deepStrictEqual(r, reference, context);

  // A lost Promise would never settle: wait for all of them, with a bound.
  let timer;
  const bound = new Promise((resolve) => { timer = setTimeout(resolve, 120000, 'lost'); });
  const settled = await Promise.race([Promise.allSettled(mainCalls.map((c) => c.promise)), bound]);
  clearTimeout(timer);
  assert.notStrictEqual(settled, 'lost', `a main-thread Promise never settled; ${context}`);
  assert.ok(settled.length > 0, context);
  const multiple = await corvit.info({ settings: ['MULTIPLE'] });
  settled.forEach((s, i) => {
    assert.strictEqual(s.status, 'fulfilled', `main call ${i}: ${s.reason}; ${context}`);
    assert.deepStrictEqual(s.value, mainCalls[i].plain ? reference : multiple, `main call ${i}; ${context}`);
  });

  assert.ok(finished.length > 0, `no worker of kind 'after' finished; ${context}`);
  for (const m of finished) {
    assert.deepStrictEqual(m.plain, reference, context);
    assert.deepStrictEqual(m.all, reference, context);
  }
});

test('a process that exits while computations run ends cleanly', { timeout: 300000 }, async () => {
  // process.exit() at moments from at once to past the first computation,
  // with calls still queued and one running on the worker pool.
  const { spawn } = require('node:child_process');
  const child = `
const corvit = require(${JSON.stringify(root)});
for (let i = 0; i < 4; i++) corvit.info(i % 2 ? { settings: ['MULTIPLE'] } : undefined);
const d = Number(process.argv[1]);
if (d < 0) process.exit(0); else setTimeout(() => process.exit(0), d);
`;
  const delays = Array.from({ length: 24 }, (_, i) => i * 6 - 6);
  const ends = await Promise.all(delays.map((d) => new Promise((resolve) => {
    const p = spawn(process.execPath, ['-e', child, '--', String(d)], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    p.stderr.on('data', (b) => { stderr += b; });
    p.on('exit', (code, signal) => resolve({ d, code, signal, stderr }));
  })));
  for (const e of ends) assert.deepStrictEqual([e.code, e.signal], [0, null], `exit after ${e.d} ms: ${e.stderr}`);
});
