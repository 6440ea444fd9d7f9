'use strict';

// Under load: ten thousand calls in flight at once, and a hundred thousand
// warm calls that must not make the process grow.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const corvit = require(root);

test('10,000 calls in flight at once each settle with the answer of their own options', async () => {
  const optionSets = [
    undefined,
    { settings: ['MULTIPLE'] },
    { techniques: { only: ['HYPERVISOR_BIT', 'CPUID_SIGNATURE', 'DOCKERENV'] } },
  ];
  const reference = [];
  for (const o of optionSets) reference.push(await corvit.info(o));

  const calls = Array.from({ length: 10000 }, (_, i) => corvit.info(optionSets[i % optionSets.length]));
  const settled = await Promise.allSettled(calls);
  const seen = new Set();
  settled.forEach((s, i) => {
    assert.strictEqual(s.status, 'fulfilled', `call ${i}: ${s.reason}`);
    assert.deepStrictEqual(s.value, reference[i % optionSets.length], `call ${i}`);
    seen.add(s.value);
  });
  assert.strictEqual(seen.size, calls.length, 'every call has a result object of its own');
});

// In a child process with the collector exposed, and with the young
// generation held at its smallest size: V8 otherwise grows it by several
// MiB under this allocation rate, which would hide or fake a leak. Resident
// size is read after the first 50,000 warm calls, after 100,000 and after
// 150,000.
const memoryChild = `
const corvit = require(${JSON.stringify(root)});
async function calls(n) {
  let left = n;
  async function lane() { while (left-- > 0) await corvit.info(); }
  await Promise.all(Array.from({ length: 64 }, lane));
}
function rss() { gc(); gc(); return process.memoryUsage().rss; }
(async () => {
  await corvit.info();
  await calls(50000);
  const first = rss();
  await calls(50000);
  const half = rss();
  await calls(50000);
  const end = rss();
  process.stdout.write(JSON.stringify({ first, half, end }));
})();
`;

test('100,000 warm calls leave resident memory where it was after the first 50,000', () => {
  const r = spawnSync(process.execPath, ['--expose-gc', '--max-semi-space-size=1', '-e', memoryChild],
    { encoding: 'utf8', timeout: 600000 });
  if (r.error) throw r.error;
  assert.strictEqual(r.status, 0, r.stderr);
  const { first, half, end } = JSON.parse(r.stdout);
  const mib = (x) => (x / 1048576).toFixed(1);
  const figures = `after 50,000: ${mib(first)} MiB, 100,000: ${mib(half)} MiB, 150,000: ${mib(end)} MiB`;
  // The allocator's arenas, the compiled code and the collector's heap settle
  // within the first tens of thousands of calls (a step of some 6 MiB between
  // 1,000 and 50,000 on Node 20 to 24); past that nothing may grow per call
  // (the last 50,000 calls would show a leak of 64 bytes a call as 3 MiB).
  assert.ok(end - first < 8 * 1048576, figures);
  assert.ok(end - half < 3 * 1048576, figures);
});
