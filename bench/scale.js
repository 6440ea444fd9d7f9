'use strict';

// Two probes on a big machine, as root, each next to the least that its
// work can cost:
//   DMESG over a 2.3 MB kernel log, against running the same dmesg and
//   reading its output (bench/tool_read.cpp). The log is this machine's own
//   with every line that names a hypervisor dropped (as a bare-metal log,
//   where every rule is searched to the end), repeated to the size; a script
//   that prints it is bound over the tool in a private mount namespace, as
//   the end-to-end tests stage their tools.
//   PROCESSES among thousands of sleeping processes, against a plain Node
//   loop that reads each /proc/<pid>/cmdline once. The processes live in a
//   PID namespace of their own: killing its first process ends them all.
//   The first info() of a fresh process among 10,000 extra mounts, against
//   the same call without them: the mounts are made in a private mount
//   namespace (tmpfs mounts, 100 of them bound again 99 times), and each run
//   without them is a namespace of its own with the tree detached.
// Each probe runs alone (probe_times --only) in a fresh process.

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { firstCallProgram } = require('./fresh');

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The paths where the module looks for dmesg (techniques/kernel_log.cpp).
const dmesgPaths = ['/bin/dmesg', '/usr/bin/dmesg', '/sbin/dmesg', '/usr/sbin/dmesg'];

function bareMetalLog(size) {
  const r = spawnSync('dmesg', { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (r.status !== 0) return null;
  const lines = r.stdout.split('\n').filter((l) => l && !/hypervisor|kvm|qemu|vbox|virtualbox|paravirt/i.test(l));
  if (!lines.length) return null;
  const text = `${lines.join('\n')}\n`;
  let log = text.repeat(Math.ceil(size / text.length)).slice(0, size);
  log = log.slice(0, log.lastIndexOf('\n') + 1);
  return log;
}

// { probeUs, toolUs, bytes, found } or { error }.
function measureDmesg(programs, runs, size = 2.3e6) {
  const tools = dmesgPaths.filter((p) => fs.existsSync(p));
  if (!tools.length) return { error: 'dmesg is not installed' };
  const log = bareMetalLog(size);
  if (!log) return { error: 'dmesg gives no log to build one from' };
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-bench-log-'));
  try {
    fs.writeFileSync(path.join(dir, 'log'), log);
    const fake = path.join(dir, 'dmesg');
    fs.writeFileSync(fake, `#!/bin/sh\nexec cat ${JSON.stringify(path.join(dir, 'log'))}\n`, { mode: 0o755 });
    const binds = tools.map((t) => `mount --bind "$0" ${t} || exit 78`).join('\n');
    const round = `"$1" ${tools[0]}\n"$2" --only DMESG --json\n`;
    const script = `${binds}\n${round.repeat(runs)}`;
    const r = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', script, fake, programs.toolRead, programs.probeTimes],
      { encoding: 'utf8', timeout: 600000 });
    if (r.status === 78) return { error: 'the kernel refused the bind mount' };
    if (r.status !== 0) return { error: `the staged runs failed (${r.status}): ${r.stderr.trim()}` };
    const lines = r.stdout.trim().split('\n').map((l) => JSON.parse(l));
    const reads = lines.filter((l) => 'bytes' in l);
    const probes = lines.filter((l) => 'probes' in l).map((l) => l.probes.find((p) => p.name === 'DMESG'));
    return {
      probeUs: median(probes.map((p) => p.us)),
      toolUs: median(reads.map((l) => l.us)),
      bytes: reads[0].bytes,
      found: probes.some((p) => p.answer),
    };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Reads each /proc/<pid>/cmdline once; microseconds.
function readEveryCmdline() {
  const t0 = process.hrtime.bigint();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try { fs.readFileSync(`/proc/${name}/cmdline`); } catch { /* gone meanwhile */ }
  }
  return Number(process.hrtime.bigint() - t0) / 1e3;
}

function processCount() {
  return fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).length;
}

// Starts `count` sleeping processes in a PID namespace of their own;
// resolves with the holder (unshare) once they all run. Should this process
// die first, the holder gets SIGKILL (setpriv's pdeathsig) and --kill-child
// passes it on to the namespace's first process.
function startSleepers(count) {
  return new Promise((resolve, reject) => {
    const script = `i=0; while [ $i -lt ${count} ]; do sleep 3600 & i=$((i+1)); done; echo ready; wait`;
    const holder = spawn('setpriv', ['--pdeathsig', 'KILL', 'unshare', '--pid', '--fork', '--kill-child', 'sh', '-c', script],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';  // unshare complains when its child is killed: shown only if they end early
    holder.stderr.on('data', (d) => { stderr += d; });
    const early = (code) => reject(new Error(`the sleeping processes ended early (${code}): ${stderr.trim()}`));
    holder.on('error', reject);
    holder.on('exit', early);
    holder.stdout.on('data', (d) => {
      if (!String(d).includes('ready')) return;
      holder.off('exit', early);
      resolve(holder);
    });
  });
}

// The children of a process, by their parent field in /proc/<pid>/stat.
function childrenOf(pid) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8'); } catch { continue; }
    if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) found.push(Number(name));
  }
  return found;
}

// Kills the namespace's first process (the holder's child): the kernel then
// kills every other process of the namespace and reaps them before that
// first one ends; the holder reaps it and exits, and node reaps the holder.
async function stopSleepers(holder) {
  const exited = holder.exitCode !== null || holder.signalCode !== null ? Promise.resolve()
    : new Promise((resolve) => holder.once('exit', resolve));
  const first = childrenOf(holder.pid);
  for (const pid of first) process.kill(pid, 'SIGKILL');
  if (!first.length) holder.kill('SIGKILL');
  await exited;
}

// { probeUs, loopUs, processes } or { error }.
async function measureProcesses(programs, runs, count = 3000) {
  let holder;
  try {
    holder = await startSleepers(count);
  } catch (e) {
    return { error: e.message };
  }
  try {
    const processes = processCount();
    const probe = [];
    const loop = [];
    readEveryCmdline();  // the loop's code compiled, /proc's entries cached
    for (let i = 0; i < runs; i++) {
      const r = spawnSync(programs.probeTimes, ['--only', 'PROCESSES', '--json'], { encoding: 'utf8', timeout: 120000 });
      if (r.status !== 0) return { error: `probe_times failed: ${r.stderr}` };
      probe.push(JSON.parse(r.stdout).probes.find((p) => p.name === 'PROCESSES').us);
      loop.push(readEveryCmdline());
    }
    return { probeUs: median(probe), loopUs: median(loop), processes };
  } finally {
    await stopSleepers(holder);
  }
}

// { withUs, withoutUs, mounts, baseMounts } or { error }: the first info()
// inside a fresh process, medians, with the extra mounts and without them.
function measureMounts(dir, runs) {
  const child = firstCallProgram(dir);
  // $0 the node program, $1 the number of runs. Prints the mount counts
  // seen with and without the tree, then one line per run of each.
  const script = `
set -e
tree=$(mktemp -d /tmp/corvit-bench-mounts-XXXXXX)
trap 'umount -l "$tree" 2>/dev/null; rmdir "$tree"' EXIT
mount -t tmpfs corvit-bench "$tree"
mkdir "$tree/base"
mount -t tmpfs corvit-bench "$tree/base"
i=1; while [ $i -lt 100 ]; do mkdir "$tree/base/$i"; mount -t tmpfs corvit-bench "$tree/base/$i"; i=$((i+1)); done
i=1; while [ $i -lt 100 ]; do mkdir "$tree/copy$i"; mount --rbind "$tree/base" "$tree/copy$i"; i=$((i+1)); done
without() { unshare -m --propagation private sh -c 'umount -l "$1" && shift && exec "$@"' - "$tree" "$@"; }
echo "mounts $(grep -c '' /proc/self/mountinfo) $(without grep -c '' /proc/self/mountinfo)"
i=0; while [ $i -lt "$1" ]; do
  printf 'with '; ${JSON.stringify(process.execPath)} -e "$0"
  printf 'without '; without ${JSON.stringify(process.execPath)} -e "$0"
  i=$((i+1))
done
`;
  const r = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', script, child, String(runs)],
    { encoding: 'utf8', timeout: 600000 });
  if (r.status !== 0) return { error: `the staged runs failed (${r.status}): ${r.stderr.trim()}` };
  const lines = r.stdout.trim().split('\n');
  const [, all, base] = lines[0].split(' ').map(Number);
  const calls = (kind) => lines.filter((l) => l.startsWith(`${kind} `)).map((l) => JSON.parse(l.slice(kind.length + 1)).callUs);
  return { withUs: median(calls('with')), withoutUs: median(calls('without')), mounts: all - base, baseMounts: base };
}

module.exports = { measureDmesg, measureProcesses, measureMounts };
