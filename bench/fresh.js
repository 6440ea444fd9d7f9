'use strict';

// What a command-line user pays: the first info() in a fresh process, next
// to a bare `node -e 0` and to one run of systemd-detect-virt (a process the
// module itself starts during its first call), the corvit command as a whole
// process next to `node -e 0`, and the peak resident memory of such a
// process next to bare node. Each child can run as another user
// (setpriv), for the figures of an unprivileged caller.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const unprivileged = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'];

// Runs a process to its end; its exit status must be one of `statuses`.
function run(prefix, argv, statuses = [0]) {
  const full = [...prefix, ...argv];
  const t0 = process.hrtime.bigint();
  const r = spawnSync(full[0], full.slice(1), { encoding: 'utf8', timeout: 120000 });
  const us = Number(process.hrtime.bigint() - t0) / 1e3;
  if (r.error) throw r.error;
  if (!statuses.includes(r.status)) throw new Error(`${full.join(' ')} failed (${r.status}): ${r.stderr}`);
  return { us, stdout: r.stdout };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A package directory that the unprivileged user can load and run the
// command of: the repository itself if it can, otherwise a copy of what
// loading and the command need, in a temporary directory readable by everyone.
const PACKAGE_FILES = ['index.js', 'missing-module.js', 'package.json', 'catalogue.json', 'bin/corvit.js',
  'build/Release/Corvit.node'];

function loadableDirectory(root, prefix) {
  const probe = spawnSync(prefix[0], [...prefix.slice(1), process.execPath, '-e', `require(${JSON.stringify(root)})`],
    { encoding: 'utf8', timeout: 60000 });
  if (probe.status === 0) return { dir: root, note: null };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-bench-'));
  for (const f of PACKAGE_FILES) {
    fs.mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
    fs.copyFileSync(path.join(root, f), path.join(dir, f));
  }
  for (const d of ['.', 'bin', 'build', 'build/Release']) fs.chmodSync(path.join(dir, d), 0o755);
  return { dir, note: `${root} is not readable by that user; the module was copied to ${dir}`, cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// A node program that loads the module from `dir`, calls info() once and
// prints, as one JSON line, the time of require() and of that first call
// inside the process, with the answer's verdict, brand and count.
function firstCallProgram(dir) {
  return `
const t0 = process.hrtime.bigint();
const corvit = require(${JSON.stringify(dir)});
const t1 = process.hrtime.bigint();
corvit.info().then((r) => {
  const t2 = process.hrtime.bigint();
  process.stdout.write(JSON.stringify({ requireUs: Number(t1 - t0) / 1e3, callUs: Number(t2 - t1) / 1e3, isVM: r.isVM, brand: r.brand, detected: r.detectedTechniques.length }) + '\\n');
});`;
}

// First call: wall time of whole processes, and inside the child the time of
// require() and of the first call. Runs of the three kinds alternate.
function measureFirstCall(dir, prefix, runs) {
  const child = firstCallProgram(dir);
  const bare = [];
  const first = [];
  const inside = { requireUs: [], callUs: [] };
  const detect = [];
  let answer;
  for (let i = 0; i < runs; i++) {
    bare.push(run(prefix, [process.execPath, '-e', '0']).us);
    const r = run(prefix, [process.execPath, '-e', child]);
    first.push(r.us);
    answer = JSON.parse(r.stdout);
    inside.requireUs.push(answer.requireUs);
    inside.callUs.push(answer.callUs);
    detect.push(run(prefix, ['systemd-detect-virt']).us);
  }
  return {
    runs,
    bareUs: median(bare),
    firstUs: median(first),
    requireUs: median(inside.requireUs),
    callUs: median(inside.callUs),
    detectVirtUs: median(detect),
    answer: { isVM: answer.isVM, brand: answer.brand, detected: answer.detected },
  };
}

// The corvit command as a whole process, from its start to its end, with
// each of these arguments, next to `node -e 0`; the kinds alternate.
const COMMAND_ARGS = [['-q'], ['--vm'], ['--json']];

function measureCommand(dir, prefix, runs) {
  const bin = path.join(dir, 'bin', 'corvit.js');
  const bare = [];
  const times = COMMAND_ARGS.map(() => []);
  for (let i = 0; i < runs; i++) {
    bare.push(run(prefix, [process.execPath, '-e', '0']).us);
    COMMAND_ARGS.forEach((args, j) => times[j].push(run(prefix, [process.execPath, bin, ...args], [0, 1]).us));
  }
  return { bareUs: median(bare), commands: COMMAND_ARGS.map((args, j) => ({ args: args.join(' '), us: median(times[j]) })) };
}

// Peak resident memory (VmHWM, KiB) of a process that loads the module and
// calls info() once, and of bare node; medians.
function measurePeakMemory(dir, prefix, runs) {
  const hwm = "require('fs').readFileSync('/proc/self/status', 'utf8').match(/VmHWM:\\s+(\\d+)/)[1]";
  const withModule = `require(${JSON.stringify(dir)}).info().then(() => process.stdout.write(${hwm}));`;
  const bare = `process.stdout.write(${hwm});`;
  const a = [];
  const b = [];
  for (let i = 0; i < runs; i++) {
    a.push(Number(run(prefix, [process.execPath, '-e', withModule]).stdout));
    b.push(Number(run(prefix, [process.execPath, '-e', bare]).stdout));
  }
  return { moduleKiB: median(a), bareKiB: median(b) };
}

module.exports = { unprivileged, loadableDirectory, firstCallProgram, measureFirstCall, measureCommand, measurePeakMemory };
