'use strict';

// The time of each technique's probe on this machine: builds the benchmark
// programs bench/probe_times.cpp and bench/tool_read.cpp (-DCORVIT_BENCH=ON,
// in build-bench/) and runs probe_times once, fresh, per user.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

function buildProbeTimes(root) {
  const dir = path.join(root, 'build-bench');
  const steps = [
    ['cmake', ['-S', root, '-B', dir, '-DCORVIT_BENCH=ON', '-DCMAKE_BUILD_TYPE=Release']],
    ['cmake', ['--build', dir, '-j', String(os.cpus().length), '--target', 'probe_times', 'tool_read']],
  ];
  for (const [cmd, args] of steps) {
    const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 1200000 });
    if (r.error || r.status !== 0) {
      return { error: `${cmd} ${args.join(' ')} failed: ${r.error ? r.error.message : r.stdout.slice(-2000) + r.stderr.slice(-2000)}` };
    }
  }
  return { program: path.join(dir, 'probe_times'), toolRead: path.join(dir, 'tool_read') };
}

// Runs the program under the given prefix (e.g. setpriv), from a copy in a
// temporary directory if that user cannot reach the build directory.
function runProbeTimes(program, prefix) {
  let target = program;
  let cleanup = () => {};
  if (prefix.length) {
    const reach = spawnSync(prefix[0], [...prefix.slice(1), 'test', '-x', program]);
    if (reach.status !== 0) {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-probes-'));
      fs.chmodSync(dir, 0o755);
      target = path.join(dir, 'probe_times');
      fs.copyFileSync(program, target);
      fs.chmodSync(target, 0o755);
      cleanup = () => fs.rmSync(dir, { recursive: true, force: true });
    }
  }
  try {
    const argv = [...prefix, target, '--json'];
    const r = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8', timeout: 300000 });
    if (r.error || r.status !== 0) throw new Error(`probe_times failed: ${r.error || r.stderr}`);
    return JSON.parse(r.stdout);
  } finally {
    cleanup();
  }
}

module.exports = { buildProbeTimes, runProbeTimes };
