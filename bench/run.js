'use strict';

// npm run bench: every figure of the module in one run, printed side by side.
//   warm info() next to the worker pool's round trip (fs.promises.stat('/')),
//   the first info() of a fresh process next to bare node and systemd-detect-virt,
//   the corvit command as a whole process next to bare node,
//   the time of each probe, the peak resident memory, and as root DMESG over
//   a big kernel log, PROCESSES among thousands of processes and the first
//   info() among 10,000 extra mounts.
// As root, the process figures are taken for an unprivileged user too.
// Usage: node bench/run.js [--runs N] (fresh processes per figure, at least 10)

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { unprivileged, loadableDirectory, measureFirstCall, measureCommand, measurePeakMemory } = require('./fresh');
const { buildProbeTimes, runProbeTimes } = require('./probes');
const { measureDmesg, measureProcesses, measureMounts } = require('./scale');

const root = path.resolve(__dirname, '..');
const runsArg = process.argv.indexOf('--runs');
const runs = Math.max(10, runsArg > 0 ? Number(process.argv[runsArg + 1]) || 15 : 15);

const pad = (s, n) => String(s).padEnd(n);
const lpad = (s, n) => String(s).padStart(n);
const ms = (us) => `${(us / 1000).toFixed(1)} ms`;
const ratio = (a, b) => `${(a / b).toFixed(2)}x`;

function machine() {
  const cpu = os.cpus()[0];
  return `node ${process.version}, Linux ${os.release()}, ${cpu ? cpu.model.trim() : 'unknown processor'}, ` +
    `${os.cpus().length} logical processors, running as uid ${process.getuid()}`;
}

function roles() {
  const list = [{ name: process.getuid() === 0 ? 'root' : `uid ${process.getuid()}`, prefix: [] }];
  if (process.getuid() === 0) {
    const ok = spawnSync('setpriv', ['--version'], { stdio: 'ignore' }).status === 0;
    if (ok) list.push({ name: 'nobody (65534)', prefix: unprivileged });
    else console.log('(setpriv is missing: no unprivileged figures)');
  }
  return list;
}

// Warm calls in child processes with 4, 8 and 16 threads in node's pool.
function warmSection() {
  console.log('\nWarm info(), every probe cached (median of 5 rounds; sequential rounds of 20,000 calls, ' +
    'rounds of 100,000 with 64 in flight), by the size of the worker pool');
  console.log(`${pad('', 24)}${pad('sequential', 26)}64 in flight`);
  console.log(`${pad('pool threads', 24)}${lpad('info µs', 10)}${lpad('stat µs', 10)}${lpad('ratio', 6)}` +
    `${lpad('info µs', 10)}${lpad('stat µs', 10)}${lpad('ratio', 6)}   (goal: at most 0.10x in flight)`);
  for (const threads of [4, 8, 16]) {
    const r = spawnSync(process.execPath, [path.join(__dirname, 'warm.js')],
      { encoding: 'utf8', env: { ...process.env, UV_THREADPOOL_SIZE: String(threads) }, timeout: 600000 });
    if (r.status !== 0) {
      console.log(`${pad(String(threads), 24)}(failed: ${r.stderr.trim().split('\n').pop()})`);
      continue;
    }
    const w = JSON.parse(r.stdout);
    console.log(`${pad(String(threads), 24)}${lpad(w.info.sequential.toFixed(2), 10)}${lpad(w.stat.sequential.toFixed(2), 10)}` +
      `${lpad(ratio(w.info.sequential, w.stat.sequential), 6)}${lpad(w.info.inFlight.toFixed(2), 10)}` +
      `${lpad(w.stat.inFlight.toFixed(2), 10)}${lpad(ratio(w.info.inFlight, w.stat.inFlight), 6)}`);
  }
}

function firstCallSection(places) {
  console.log(`\nFirst info() in a fresh process (median of ${runs} fresh processes each)`);
  const results = places.map((p) => measureFirstCall(p.dir, p.prefix, runs));
  const header = `${pad('', 44)}${places.map((p) => lpad(p.name, 16)).join('')}`;
  console.log(header);
  const row = (label, f) => console.log(`${pad(label, 44)}${results.map((r) => lpad(` ${f(r)}`, 16)).join('')}`);
  row('node -e 0', (r) => ms(r.bareUs));
  row('node, require, first info()', (r) => ms(r.firstUs));
  row('  require() inside the process', (r) => ms(r.requireUs));
  row('  first info() inside the process', (r) => ms(r.callUs));
  row("module's own share (first call - bare node)", (r) => ms(r.firstUs - r.bareUs));
  row('systemd-detect-virt, one run', (r) => ms(r.detectVirtUs));
  row('share / systemd-detect-virt', (r) => ratio(r.firstUs - r.bareUs, r.detectVirtUs));
  row('first info() / systemd-detect-virt', (r) => ratio(r.callUs, r.detectVirtUs));
  console.log('  (goals: first info() inside the process at most 1.00x one systemd-detect-virt run unprivileged,\n' +
    '   1.50x as root)');
  row('answer', (r) => `${r.answer.brand}, ${r.answer.detected} found`);
}

function commandSection(places) {
  console.log(`\nThe corvit command as a whole process (median of ${runs} fresh processes each)`);
  const results = places.map((p) => measureCommand(p.dir, p.prefix, runs));
  console.log(`${pad('', 44)}${places.map((p) => lpad(p.name, 16)).join('')}`);
  const row = (label, f) => console.log(`${pad(label, 44)}${results.map((r) => lpad(` ${f(r)}`, 16)).join('')}`);
  row('node -e 0', (r) => ms(r.bareUs));
  for (const [i, { args }] of results[0].commands.entries()) {
    row(`corvit ${args}`, (r) => ms(r.commands[i].us));
    row(`  corvit ${args} / node -e 0`, (r) => ratio(r.commands[i].us, r.bareUs));
  }
  console.log('  (goal: corvit -q at most 1.30x node -e 0, unprivileged and root)');
}

function probeSection(places, built) {
  console.log('\nWhere the first call\'s time goes: each probe once, in a fresh process (bench/probe_times.cpp)');
  if (built.error) {
    console.log(`  (not measured: ${built.error.trim()})`);
    return;
  }
  const results = places.map((p) => runProbeTimes(built.program, p.prefix));
  const byName = results.map((r) => new Map(r.probes.map((p) => [p.name, p])));
  console.log(`${pad('probe', 22)}${places.map((p) => lpad(`${p.name} µs`, 18) + lpad('found', 7)).join('')}`);
  for (const p of results[0].probes) {
    const cells = byName.map((m) => {
      const q = m.get(p.name);
      return lpad(q.us.toFixed(1), 18) + lpad(q.answer ? 'yes' : '', 7);
    });
    console.log(`${pad(p.name, 22)}${cells.join('')}`);
  }
  const row = (label, f) => console.log(`${pad(label, 22)}${results.map((r) => lpad(f(r), 25)).join('')}`);
  row('first computation', (r) => ms(r.first_us));
  // The probes that wait run side by side, so their times added can pass
  // the computation's own.
  row('  probes, their times added', (r) => ms(r.probes_us));
  row('warm computation', (r) => `${r.warm_us.toFixed(2)} µs`);
  const slow = results.map((r, i) => `${places[i].name}: ${r.probes.filter((p) => p.us >= 1000).map((p) => `${p.name} ${ms(p.us)}`).join(', ') || 'none'}`);
  console.log(`slow probes (1 ms or more): ${slow.join('; ')}`);
}

// As root: DMESG over a 2.3 MB kernel log, PROCESSES among 3000 more
// processes, each alone in fresh processes, and the first info() among
// 10,000 extra mounts (bench/scale.js).
async function scaleSection(built) {
  console.log(`\nBig inputs, as root: median of ${runs} fresh processes each (bench/scale.js)`);
  if (process.getuid() !== 0) {
    console.log('  (not measured: needs root for the namespaces)');
    return;
  }
  if (built.error) {
    console.log(`  (not measured: ${built.error.trim()})`);
    return;
  }
  const programs = { probeTimes: built.program, toolRead: built.toolRead };
  const d = measureDmesg(programs, runs);
  if (d.error) {
    console.log(`  DMESG: not measured: ${d.error}`);
  } else {
    const mb = (d.bytes / 1e6).toFixed(1);
    console.log(`${pad(`DMESG, a ${mb} MB log naming no hypervisor${d.found ? ' (found!)' : ''}`, 56)}${lpad(ms(d.probeUs), 12)}`);
    console.log(`${pad('  running that dmesg and reading its output', 56)}${lpad(ms(d.toolUs), 12)}`);
    console.log(`${pad('  DMESG / dmesg', 56)}${lpad(ratio(d.probeUs, d.toolUs), 12)}   (goal: at most 1.10x)`);
  }
  const p = await measureProcesses(programs, runs);
  if (p.error) {
    console.log(`  PROCESSES: not measured: ${p.error}`);
  } else {
    console.log(`${pad(`PROCESSES, ${p.processes} processes`, 56)}${lpad(ms(p.probeUs), 12)}`);
    console.log(`${pad('  a Node loop reading each /proc/<pid>/cmdline once', 56)}${lpad(ms(p.loopUs), 12)}`);
    console.log(`${pad('  PROCESSES / loop', 56)}${lpad(ratio(p.probeUs, p.loopUs), 12)}   (goal: at most 1.00x)`);
  }
  const m = measureMounts(root, runs);
  if (m.error) {
    console.log(`  mounts: not measured: ${m.error}`);
  } else {
    console.log(`${pad(`first info() inside the process, ${m.mounts} extra mounts`, 56)}${lpad(ms(m.withUs), 12)}`);
    console.log(`${pad(`  the same call without them (${m.baseMounts} mounts)`, 56)}${lpad(ms(m.withoutUs), 12)}`);
    console.log(`${pad('  with / without', 56)}${lpad(ratio(m.withUs, m.withoutUs), 12)}   (goal: at most 1.30x)`);
  }
}

function memorySection(places) {
  const n = Math.max(5, Math.floor(runs / 2));
  console.log(`\nPeak resident memory (VmHWM; median of ${n} processes each)`);
  const results = places.map((p) => measurePeakMemory(p.dir, p.prefix, n));
  console.log(`${pad('', 36)}${places.map((p) => lpad(p.name, 16)).join('')}`);
  const mib = (k) => `${(k / 1024).toFixed(1)} MiB`;
  const row = (label, f) => console.log(`${pad(label, 36)}${results.map((r) => lpad(f(r), 16)).join('')}`);
  row('bare node', (r) => mib(r.bareKiB));
  row('node, module loaded, info() once', (r) => mib(r.moduleKiB));
  row('difference', (r) => mib(r.moduleKiB - r.bareKiB));
}

async function main() {
  if (!fs.existsSync(path.join(root, 'build', 'Release', 'Corvit.node'))) {
    console.error('build the module first: npm run build');
    process.exit(1);
  }
  console.log(`Corvit benchmarks: ${machine()}`);
  const places = roles().map((r) => {
    const place = r.prefix.length ? loadableDirectory(root, r.prefix) : { dir: root, note: null };
    if (place.note) console.log(`(${r.name}: ${place.note})`);
    return { ...r, ...place };
  });
  try {
    firstCallSection(places);  // before anything in this process warms the system's caches
    commandSection(places);
    const built = buildProbeTimes(root);
    probeSection(places, built);
    memorySection(places);
    await scaleSection(built);
    warmSection();
  } finally {
    for (const p of places) if (p.cleanup) p.cleanup();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
