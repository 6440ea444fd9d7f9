'use strict';

// Hostile surroundings never fail a computation: binary garbage, endless
// zeros and a FIFO with no writer in place of /proc entries, link loops and
// FIFOs in HOME. The module runs in a child node process (in a private
// mount namespace where /proc entries are replaced); each answer must come,
// in time, as true or false.
const test = require('node:test');
const assert = require('node:assert');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { tempDir } = require('./e2e');

const root = path.resolve(__dirname, '..', '..');

const isRoot = process.getuid() === 0;
const privateMounts = ['unshare', '-m', '--propagation', 'private'];
const canMount = isRoot &&
  spawnSync(privateMounts[0], [...privateMounts.slice(1), 'true'], { stdio: 'ignore', timeout: 20000 }).status === 0;
const mountSkip = !isRoot ? 'needs root for mount namespaces' : !canMount ? 'unshare -m is refused here' : false;

// Binds each [file, target] over the child's own entries ("{pid}"), then
// prints what info() answers.
const childScript = `
const { execFileSync } = require('child_process');
const cfg = JSON.parse(process.env.CORVIT_HOSTILE_CHILD);
for (const [from, to] of cfg.binds) execFileSync('mount', ['--bind', from, to.replace('{pid}', String(process.pid))]);
const start = Date.now();
require(cfg.root).info(cfg.options).then(
  (r) => process.stdout.write(JSON.stringify({ answer: r, ms: Date.now() - start })),
  (e) => { process.stderr.write(String(e)); process.exit(3); });
`;

function detect(options, { binds = [], env = {} } = {}) {
  return detectTimed(options, { binds, env }).answer;
}

function detectTimed(options, { binds = [], env = {} } = {}) {
  const wrap = binds.length ? privateMounts : [];
  const argv = [...wrap, process.execPath, '-e', childScript];
  const r = spawnSync(argv[0], argv.slice(1), {
    env: { ...process.env, ...env, CORVIT_HOSTILE_CHILD: JSON.stringify({ root, binds, options }) },
    encoding: 'utf8',
    timeout: 120000,
  });
  if (r.error) throw r.error;  // ETIMEDOUT: something waited for ever
  assert.strictEqual(r.status, 0, `child failed (${r.status}): ${r.stderr}`);
  const { answer, ms } = JSON.parse(r.stdout);
  return { answer, ms };
}

// Ten megabytes of seeded bytes, NUL included, with no newline, so that no
// line can hold a sign and every answer is known.
function garbage(size) {
  const b = Buffer.alloc(size);
  let x = 0x2545f491;
  for (let i = 0; i < size; i++) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    b[i] = x & 0xff;
    if (b[i] === 0x0a) b[i] = 0x0b;
  }
  return b;
}

const only = (...flags) => ({ techniques: { only: flags } });
const resultKeys = ['isVM', 'brand', 'type', 'conclusion', 'percentage', 'detectedTechniques', 'layers'];

test('garbage, endless zeros and a FIFO in place of cgroup and status', { skip: mountSkip }, async (t) => {
  const dir = tempDir(t, 'hostile');
  const junk = path.join(dir, 'junk');
  fs.writeFileSync(junk, garbage(10 << 20));
  assert.ok(!fs.readFileSync(junk).includes('docker') && !fs.readFileSync(junk).includes('containerd'));
  const fifo = path.join(dir, 'fifo');
  execFileSync('mkfifo', [fifo]);
  for (const [name, source] of [['10 MB of binary garbage', junk], ['/dev/zero', '/dev/zero'], ['a FIFO without a writer', fifo]]) {
    await t.test(name, () => {
      const r = detect(only('CGROUP', 'CONTAINER_PID'), {
        binds: [[source, '/proc/{pid}/cgroup'], [source, '/proc/{pid}/status']],
      });
      assert.deepStrictEqual(r.detectedTechniques, []);
    });
  }
});

test('a FIFO and a link loop as the file history', (t) => {
  const home = tempDir(t, 'hostile');
  const share = path.join(home, '.local', 'share');
  fs.mkdirSync(share, { recursive: true });
  const history = path.join(share, 'recently-used.xbel');
  execFileSync('mkfifo', [history]);
  assert.deepStrictEqual(detect(only('FILE_ACCESS_HISTORY'), { env: { HOME: home } }).detectedTechniques, []);
  fs.rmSync(history);
  fs.symlinkSync('recently-used.xbel', history);
  assert.deepStrictEqual(detect(only('FILE_ACCESS_HISTORY'), { env: { HOME: home } }).detectedTechniques, []);
  fs.rmSync(history);
  fs.symlinkSync('/dev/ptmx', history);
  assert.deepStrictEqual(detect(only('FILE_ACCESS_HISTORY'), { env: { HOME: home } }).detectedTechniques, []);
});

// A writer that waits on a FIFO in a user's HOME (directly there, or behind
// a link) is not released by a privileged info(): the FIFO is never opened.
test('a FIFO with a waiting writer in HOME is left waiting', async (t) => {
  const home = tempDir(t, 'hostile');
  const share = path.join(home, '.local', 'share');
  fs.mkdirSync(share, { recursive: true });
  const history = path.join(share, 'recently-used.xbel');
  const fifo = path.join(home, 'fifo');
  execFileSync('mkfifo', [fifo]);
  for (const [name, make] of [
    ['the FIFO itself', () => fs.renameSync(fifo, history)],
    ['a link to the FIFO', () => { fs.renameSync(history, fifo); fs.symlinkSync(fifo, history); }],
  ]) {
    await t.test(name, async () => {
      make();
      const writer = spawn('sh', ['-c', 'echo written > "$0"', history], { stdio: 'ignore' });
      const ended = new Promise((resolve) => writer.once('exit', () => resolve(true)));
      t.after(() => writer.kill('SIGKILL'));
      await new Promise((resolve) => setTimeout(resolve, 200));  // the writer waits in open()
      assert.deepStrictEqual(detect(only('FILE_ACCESS_HISTORY'), { env: { HOME: home } }).detectedTechniques, []);
      const released = await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, 300, false))]);
      assert.strictEqual(released, false, 'the writer was released: info() opened the FIFO');
      writer.kill('SIGKILL');
      await ended;
    });
  }
});

test('every default technique still answers with hostile entries in place', { skip: mountSkip }, (t) => {
  const dir = tempDir(t, 'hostile');
  const fifo = path.join(dir, 'fifo');
  execFileSync('mkfifo', [fifo]);
  fs.mkdirSync(path.join(dir, '.local', 'share'), { recursive: true });
  fs.symlinkSync('recently-used.xbel', path.join(dir, '.local', 'share', 'recently-used.xbel'));
  const r = detect(undefined, {
    binds: [['/dev/zero', '/proc/{pid}/cgroup'], [fifo, '/proc/{pid}/status'], [fifo, '/proc/version']],
    env: { HOME: dir },
  });
  assert.deepStrictEqual(Object.keys(r), resultKeys);
  for (const flag of ['CGROUP', 'CONTAINER_PID', 'WSL_PROC', 'FILE_ACCESS_HISTORY']) {
    assert.ok(!r.detectedTechniques.includes(flag), `${flag} in ${JSON.stringify(r)}`);
  }
});

// A kernel that logs a record every 20 ms (a FIFO bound over /dev/kmsg, kept
// open and written by a shell for 30 s): the read ends at the first pause,
// the end of the log as it stood, and still finds the needle written before.
test('a kernel log kept busy ends at its end as it stood', { skip: mountSkip }, async (t) => {
  const dir = tempDir(t, 'hostile');
  const deadlineMs = Number(/deadline_ms = (\d+);/.exec(
    fs.readFileSync(path.join(root, 'support', 'tool_runner.hpp'), 'utf8'))[1]);
  for (const [name, first, detected] of [
    ['no needle', '6,1,0,-;Linux version 6.1\\n', []],
    ['the needle before the busy records', '6,1,0,-;Hypervisor detected: KVM\\n', ['KMSG']],
  ]) {
    await t.test(name, async () => {
      const fifo = path.join(dir, `kmsg-${detected.length}`);
      execFileSync('mkfifo', [fifo]);
      const writer = spawn('sh', ['-c', `exec 3<>"$0"; printf '${first}' >&3
i=0; while [ $i -lt 1500 ]; do printf '4,2,0,-;eth0: link up\\n' >&3; sleep 0.02; i=$((i+1)); done`, fifo],
      { stdio: 'ignore' });
      t.after(() => writer.kill('SIGKILL'));
      await new Promise((resolve) => setTimeout(resolve, 200));
      const { answer, ms } = detectTimed(only('KMSG'), { binds: [[fifo, '/dev/kmsg']] });
      writer.kill('SIGKILL');
      assert.deepStrictEqual(answer.detectedTechniques, detected);
      assert.ok(ms < deadlineMs, `info() took ${ms} ms`);
    });
  }
});
