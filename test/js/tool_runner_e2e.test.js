'use strict';

// The system tool runner end to end: a fake systemd-detect-virt (a shell
// script) is bound over the real one in a private mount namespace, and a
// child node process asks info() for SYSTEMD. Whatever the fake does (sleep,
// print, ignore SIGTERM, fork a child that holds the pipe or calls setsid),
// the call settles within the runner's deadline, the next call works,
// process.exit() returns at once while a tool runs, node killed by a signal
// mid-call takes the tool and what it started with it, and no process of the
// fake is left. Every child runs at the same time, so that the hung tools
// cost one deadline together.
// Needs root for the mount namespace; skips and says why otherwise.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const tool = '/usr/bin/systemd-detect-virt';
// The deadline as the runner states it.
const deadlineMs = Number(/deadline_ms = (\d+);/.exec(
  fs.readFileSync(path.join(root, 'support', 'tool_runner.hpp'), 'utf8'))[1]);
// What a call may take beyond the deadline (node's start not counted).
const marginMs = 1500;

const privateMounts = ['unshare', '-m', '--propagation', 'private'];
const isRoot = process.getuid() === 0;
const canMount = isRoot && spawnSync(privateMounts[0], [...privateMounts.slice(1), 'true'],
  { stdio: 'ignore', timeout: 20000 }).status === 0;
const skip = !isRoot ? 'needs root for mount namespaces'
  : !canMount ? 'unshare -m is refused here'
    : !fs.existsSync(tool) ? `${tool} is not installed, so there is nothing to bind over`
      : false;

// `calls`: two info() calls, timed. `exit`: one info() call, and
// process.exit() while its tool runs. `signal`: the same, ended by the
// signal CORVIT_SIGNAL.
// `worker`: a worker's info() call, and worker.terminate() while its tool
// runs, then a call on the main thread. The main thread of the next three
// never loads the module: `workers`, three workers one after another, each
// calling info() to its answer; `workers-terminated`, the same, each
// terminated while the tool runs; `workers-exit`, one worker's call and
// process.exit() while its tool runs.
// "While the tool runs": once the fake has written CORVIT_RECORDS lines of
// itself (and of what it started) into CORVIT_PIDS, however slowly node
// starts (under an emulator, say).
const childScript = `
const fs = require('fs');
const options = { techniques: { only: ['SYSTEMD'] } };
const mode = process.env.CORVIT_MODE;
const info = () => require(process.env.CORVIT_ROOT).info(options);
const timed = async () => {
  const start = Date.now();
  const r = await info();
  return { ms: Date.now() - start, detected: r.detectedTechniques.includes('SYSTEMD') };
};
const toolRuns = () => new Promise((resolve) => {
  const want = Number(process.env.CORVIT_RECORDS || 1);
  const look = () => {
    let lines = 0;
    try { lines = fs.readFileSync(process.env.CORVIT_PIDS, 'utf8').split('\\n').filter(Boolean).length; } catch {}
    if (lines >= want) setTimeout(resolve, 50); else setTimeout(look, 20);
  };
  look();
});
const code = 'const { parentPort } = require("worker_threads");' +
  'require(process.env.CORVIT_ROOT).info(' + JSON.stringify(options) + ')' +
  '.then((r) => parentPort.postMessage(r.detectedTechniques.includes("SYSTEMD")));' +
  'parentPort.postMessage("called");';
const { Worker } = require('worker_threads');
const called = (worker) => new Promise((resolve) => worker.on('message', (m) => { if (m === 'called') resolve(); }));
if (mode === 'calls') {
  (async () => {
    const first = await timed();
    const second = await timed();
    process.stdout.write(JSON.stringify({ first, second }));
  })();
} else if (mode === 'worker') {
  const worker = new Worker(code, { eval: true });
  toolRuns().then(async () => {
    const start = Date.now();
    await worker.terminate();
    const terminated = Date.now() - start;
    const { detected } = await timed();
    process.stdout.write(JSON.stringify({ terminated, detected }));
  });
} else if (mode === 'workers' || mode === 'workers-terminated') {
  (async () => {
    const rounds = [];
    for (let i = 0; i < 3; i++) {
      const worker = new Worker(code, { eval: true });
      const exited = new Promise((resolve) => worker.once('exit', resolve));
      if (mode === 'workers') {
        rounds.push(await new Promise((resolve) => worker.on('message', (m) => { if (m !== 'called') resolve(m); })));
      } else {
        await called(worker);
        if (i === 0) await toolRuns();
        const start = Date.now();
        await worker.terminate();
        rounds.push(Date.now() - start);
      }
      await exited;
    }
    process.stdout.write(JSON.stringify(rounds));
  })();
} else if (mode === 'workers-exit') {
  new Worker(code, { eval: true });
  toolRuns().then(() => {
    process.stdout.write(JSON.stringify({ at: Date.now() }));
    process.exit(0);
  });
} else {
  info();
  toolRuns().then(() => {
    process.stdout.write(JSON.stringify({ at: Date.now() }));
    if (mode === 'exit') process.exit(0);
    else process.kill(process.pid, process.env.CORVIT_SIGNAL);
  });
}
`;

// Runs the child with `fake` bound over the tool; resolves with what it
// printed, its stderr, and when it ended.
function runChild(fake, mode, signal = '', records = 1) {
  return new Promise((resolve, reject) => {
    const args = [...privateMounts.slice(1), 'sh', '-c',
      `mount --bind "$0" ${tool} && exec "$@"`, fake, process.execPath, '-e', childScript];
    const child = spawn(privateMounts[0], args, {
      env: { ...process.env, CORVIT_ROOT: root, CORVIT_MODE: mode, CORVIT_SIGNAL: signal,
        CORVIT_PIDS: `${fake}.pids`, CORVIT_RECORDS: String(records) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const guard = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(guard);
      resolve({ code, signal, stdout, stderr, endedAt: Date.now(), ended: ticksNow() });
    });
  });
}

// What a shell of the fake records of itself, as this machine's /proc shows
// it (the tool may run in a PID namespace of its own, where $$ is another
// number; /proc stays this machine's, and `read` is the shell's own): its
// pid, its process group and its PID namespace.
const record = (file) =>
  `read -r p c s pp g rest < /proc/self/stat; echo "$p $g $(readlink /proc/self/ns/pid)" >> '${file}'`;

const ownNamespace = fs.readlinkSync('/proc/self/ns/pid');

// Clock ticks since boot (USER_HZ, 100 a second), as /proc/PID/stat counts a
// process's start: what started after a run ended is not of it, even where
// it took over one of its numbers (pids and namespace inode numbers come
// round quickly while the tests run side by side).
function ticksNow() {
  return Math.floor(Number(fs.readFileSync('/proc/uptime', 'utf8').split(' ')[0]) * 100);
}

// A live process (not a zombie) that started by `ended`: its group, or null.
function ofTheRun(pid, ended) {
  let stat;
  try { stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8'); } catch { return null; }
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const [state, , pgrp] = fields;
  if (state === 'Z' || state === 'X' || Number(fields[19]) > ended) return null;
  return Number(pgrp);
}

// The live processes of the run among the recorded ones, their process
// groups, and the PID namespaces that are not ours.
function liveOf(records, ended) {
  const pids = new Set(records.map((r) => r.pid));
  const groups = new Set(records.map((r) => r.group));
  const namespaces = new Set(records.map((r) => r.ns).filter((ns) => ns !== ownNamespace));
  const live = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const pgrp = ofTheRun(name, ended);
    if (pgrp === null) continue;
    let ns;
    try { ns = fs.readlinkSync(`/proc/${name}/ns/pid`); } catch { continue; }
    if (pids.has(Number(name)) || groups.has(pgrp) || namespaces.has(ns)) live.push(Number(name));
  }
  return live;
}

// Whether tools run in a PID namespace of their own here, as the runner
// has them where it can: the kernel makes one (unshare(1)) and has
// close_range (5.9), and node runs natively (user-mode QEMU, which runs the
// arm64 tests, refuses namespaces to what it emulates; the machine's own
// uname tells the machine).
const [major, minor] = os.release().split('.').map(Number);
const native = spawnSync('uname', ['-m'], { encoding: 'utf8' }).stdout.trim() ===
  ({ x64: 'x86_64', arm64: 'aarch64' }[process.arch]);
const namespacesHere = native && (major > 5 || (major === 5 && minor >= 9)) &&
  spawnSync('unshare', ['--pid', '--fork', 'true'], { stdio: 'ignore', timeout: 20000 }).status === 0;

// Nothing of the fake is left. Where tools cannot run in a PID namespace of
// their own, what left the tool's group (setsid) or outlived a node killed
// mid-call can remain, as the README says: `escapes` tolerates that there,
// and the test ends what remains.
async function nothingLeft(pidFile, ended, escapes, t) {
  let records = fs.readFileSync(pidFile, 'utf8').split('\n').filter(Boolean).map((line) => {
    const [pid, group, ns] = line.split(' ');
    return { pid: Number(pid), group: Number(group), ns };
  });
  assert.ok(records.length > 0, 'the fake tool never ran');
  const contained = records[0].ns !== ownNamespace;
  assert.strictEqual(contained, namespacesHere, 'the tool ran in a PID namespace of its own where the machine has them');
  if (escapes && !contained) {
    for (const r of records.slice(1)) if (ofTheRun(r.pid, ended) !== null) process.kill(r.pid, 'SIGKILL');
    t.diagnostic('no PID namespace for tools here: what left the tool\'s group was ended by the test');
    records = records.slice(0, 1);
  }
  // SIGKILL is sent at once; the kernel may take a moment to tear down.
  let live = liveOf(records, ended);
  for (let i = 0; i < 50 && live.length > 0; ++i) {
    await new Promise((r) => setTimeout(r, 20));
    live = liveOf(records, ended);
  }
  for (const pid of live) { try { process.kill(pid, 'SIGKILL'); } catch {} }
  assert.deepStrictEqual(live, [], `processes of the fake tool are left: ${live}`);
}

const fakes = [
  // name, script body, whether SYSTEMD answers true, whether it settles early
  ['sleeps for ever', 'sleep 1000', false, false],
  ['prints for ever', 'exec yes kvm', false, true],
  ['ignores SIGTERM', "trap '' TERM\nsleep 1000", false, false],
  ['forks a child that holds the pipe', 'sleep 1000 &\necho noise-from-the-tool >&2\necho kvm', true, true],
];

test('a fake systemd-detect-virt cannot hang info(), exit or leave processes', { skip }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-tool-e2e-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const write = (name, body) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, `#!/bin/sh\n${record(`${file}.pids`)}\n${body.replaceAll('{record}', record(`${file}.pids`))}\n`,
      { mode: 0o755 });
    return file;
  };

  const runs = [];
  for (const [i, [name, body, detected, early]] of fakes.entries()) {
    for (const mode of ['calls', 'exit']) {
      const fake = write(`${mode}-${i}`, body);
      runs.push({ name, mode, fake, detected, early, done: runChild(fake, mode) });
    }
  }
  // Node killed mid-call: the tool and what it started (a child of its own,
  // and one in a session of its own) end with it.
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGKILL']) {
    const fake = write(`killed-${signal}`, [
      "sh -c '{record}; exec sleep 1000' &",
      "setsid sh -c '{record}; exec sleep 1000' &",
      'exec sleep 1000',
    ].join('\n'));
    runs.push({ name: `node ends by ${signal}`, mode: 'signal', signal, fake, escapes: true,
      done: runChild(fake, 'signal', signal, 3) });
  }
  // A normal run: the child that calls setsid does not outlive the tool.
  const setsidFake = write('setsid', "setsid sh -c '{record}; exec sleep 1000' &\nsleep 0.2\necho kvm");
  runs.push({ name: 'forks a child that calls setsid', mode: 'calls', fake: setsidFake, detected: true, early: true,
    escapes: true, done: runChild(setsidFake, 'calls') });

  // A worker terminated mid-call: it ends at once; the computation goes on.
  const workerFake = write('worker', 'sleep 1000');
  runs.push({ name: 'sleeps for ever', mode: 'worker', fake: workerFake, done: runChild(workerFake, 'worker') });
  // Programs that load the module in workers alone: the tool runs once for
  // the process, terminate() and process.exit() return at once.
  const answersFake = write('workers', 'echo kvm');
  runs.push({ name: 'answers', mode: 'workers', fake: answersFake, done: runChild(answersFake, 'workers') });
  for (const mode of ['workers-terminated', 'workers-exit']) {
    const fake = write(mode, 'sleep 1000');
    runs.push({ name: 'sleeps for ever', mode, fake, done: runChild(fake, mode) });
  }
  // The same exit with a tool that answers: what ending a worker costs here
  // without a tool to end (seconds under emulation on a busy machine), the
  // measure of the exit above.
  const exitBaselineFake = write('workers-exit-answers', 'echo kvm');
  const exitBaseline = runChild(exitBaselineFake, 'workers-exit');
  runs.push({ name: 'answers', mode: 'workers-exit', fake: exitBaselineFake, baseline: true, done: exitBaseline });

  for (const run of runs) {
    await t.test(`${run.name} (${run.mode})`, async () => {
      const r = await run.done;
      assert.ok(!r.stderr.includes('noise-from-the-tool'), 'the tool wrote to our standard error');
      if (run.mode === 'calls') {
        assert.strictEqual(r.code, 0, `child failed (${r.code} ${r.signal}): ${r.stderr}`);
        const { first, second } = JSON.parse(r.stdout);
        assert.ok(first.ms < (run.early ? deadlineMs / 2 : deadlineMs + marginMs),
          `the first call took ${first.ms} ms`);
        assert.ok(second.ms < deadlineMs + marginMs, `the second call took ${second.ms} ms`);
        assert.strictEqual(first.detected, run.detected);
        assert.strictEqual(second.detected, run.detected);
      } else if (run.mode === 'worker') {
        assert.strictEqual(r.code, 0, `child failed (${r.code} ${r.signal}): ${r.stderr}`);
        const { terminated, detected } = JSON.parse(r.stdout);
        assert.ok(terminated < marginMs, `worker.terminate() took ${terminated} ms`);
        assert.strictEqual(detected, false);
      } else if (run.mode === 'workers' || run.mode === 'workers-terminated') {
        assert.strictEqual(r.code, 0, `child failed (${r.code} ${r.signal}): ${r.stderr}`);
        const rounds = JSON.parse(r.stdout);
        if (run.mode === 'workers') {
          assert.deepStrictEqual(rounds, [true, true, true]);
        } else {
          for (const ms of rounds) assert.ok(ms < marginMs, `worker.terminate() took ${ms} ms: ${rounds}`);
        }
        const runs = fs.readFileSync(`${run.fake}.pids`, 'utf8').split('\n').filter(Boolean).length;
        assert.strictEqual(runs, 1, `the tool ran ${runs} times in one process`);
      } else {
        if (run.mode === 'exit' || run.mode === 'workers-exit') {
          assert.strictEqual(r.code, 0, `child failed (${r.code}): ${r.stderr}`);
        }
        else assert.strictEqual(r.signal, run.signal);
        const { at } = JSON.parse(r.stdout);
        // Well before the deadline would have ended the tool; a worker's
        // end counts as it does when no tool runs.
        let bound = marginMs;
        if (run.mode === 'workers-exit') {
          const base = await exitBaseline;
          bound += Math.max(0, base.endedAt - JSON.parse(base.stdout).at);
        }
        if (!run.baseline) {
          assert.ok(r.endedAt - at < bound, `the process ended ${r.endedAt - at} ms after exit (bound ${bound} ms)`);
        }
      }
      await nothingLeft(`${run.fake}.pids`, r.ended, run.escapes, t);
    });
  }
});
