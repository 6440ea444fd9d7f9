'use strict';

// The corvit command, run as a child process the way a person or a script
// runs it: the summary, --json against info() in a fresh process, --list,
// --help and --version, each usage error, colour, exit codes, privileges.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { asNobody, canDrop, readableCopy } = require('./readable_copy');

const root = path.join(__dirname, '..', '..');
const bin = path.join(root, 'bin', 'corvit.js');
const catalogue = require('../../catalogue.json');
const { version } = require('../../package.json');

const techniqueNames = catalogue.techniques.map((t) => t.name);
const pointsOf = new Map(catalogue.techniques.map((t) => [t.name, t.points]));

// NO_COLOR and the like of the caller must not leak into the children.
function cleanEnv(extra = {}) {
  const env = { ...process.env, ...extra };
  if (!('NO_COLOR' in extra)) delete env.NO_COLOR;
  return env;
}

function corvit(args, { env, preload } = {}) {
  const argv = [...(preload ? ['-r', preload] : []), bin, ...args];
  const r = spawnSync(process.execPath, argv, { cwd: os.tmpdir(), encoding: 'utf8', env: cleanEnv(env), timeout: 60000 });
  assert.ifError(r.error);
  return r;
}

// info() as a fresh process answers it: within one process a second
// computation replays cached answers, so its brand may differ from a first one.
function freshInfo(options) {
  const script = `require(${JSON.stringify(root)}).info(${JSON.stringify(options)})` +
    '.then((r) => process.stdout.write(JSON.stringify(r)))';
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env: cleanEnv(), timeout: 60000 });
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

const optionCases = [
  { args: [], options: {} },
  { args: ['--all'], options: { techniques: 'ALL' } },
  { args: ['--settings', 'MULTIPLE,DYNAMIC'], options: { settings: ['MULTIPLE', 'DYNAMIC'] } },
  { args: ['--settings=HIGH_THRESHOLD', '--settings', 'EXPERIMENTAL'], options: { settings: ['HIGH_THRESHOLD', 'EXPERIMENTAL'] } },
  { args: ['--only', 'HYPERVISOR_BIT, VMID', '--only=CGROUP', '--disable', 'VMID'],
    options: { techniques: { only: ['HYPERVISOR_BIT', 'VMID', 'CGROUP'], disable: ['VMID'] } } },
  { args: ['--disable', 'HYPERVISOR_BIT,DOCKERENV'], options: { techniques: { disable: ['HYPERVISOR_BIT', 'DOCKERENV'] } } },
  { args: ['--only', 'GPU_CAPABILITIES'], options: { techniques: { only: ['GPU_CAPABILITIES'] } } },
  { args: ['--explain', '--settings', 'HIGH_THRESHOLD'], options: { explain: true, settings: ['HIGH_THRESHOLD'] } },
];

test('--json prints exactly the result object of info() with the same options; the exit status follows isVM', () => {
  for (const { args, options } of optionCases) {
    const r = corvit(['--json', ...args]);
    const expected = freshInfo(options);
    assert.strictEqual(r.stderr, '', args.join(' '));
    assert.strictEqual(r.stdout, JSON.stringify(expected, null, 2) + '\n', args.join(' '));
    assert.strictEqual(r.status, expected.isVM ? 0 : 1, args.join(' '));
  }
});

test('nothing detected: exit status 1 and a summary that says so', () => {
  const r = corvit(['--only', 'GPU_CAPABILITIES']);
  assert.strictEqual(r.status, 1);
  assert.strictEqual(r.stdout, [
    'Verdict      not detected (isVM: false)',
    'Brand        Unknown',
    'Type         Unknown',
    'Conclusion   Running on bare metal',
    'Percentage   [--------------------] 0%',
    'Layers       none',
    '',
    'Detected techniques: none (the verdict needs 150 points)',
    '',
  ].join('\n'));
});

test('the summary shows the verdict, brand, type, conclusion, a bar, and the techniques in info() order with their points', () => {
  for (const { args, options } of [optionCases[0], optionCases[3], optionCases[4]]) {
    const expected = freshInfo(options);
    const r = corvit(args);
    assert.strictEqual(r.status, expected.isVM ? 0 : 1);
    assert.doesNotMatch(r.stdout, /\x1b/, 'no colour into a pipe');
    const lines = r.stdout.split('\n');
    assert.strictEqual(lines[0], `Verdict      ${expected.isVM ? 'detected' : 'not detected'} (isVM: ${expected.isVM})`);
    assert.strictEqual(lines[1], `Brand        ${expected.brand}`);
    assert.strictEqual(lines[2], `Type         ${expected.type}`);
    assert.strictEqual(lines[3], `Conclusion   ${expected.conclusion}`);
    const bar = lines[4].match(/^Percentage {3}\[(#*)(-*)\] (\d+)%$/);
    assert.ok(bar, lines[4]);
    assert.strictEqual(bar[1].length + bar[2].length, 20);
    assert.strictEqual(bar[1].length, Math.floor(expected.percentage / 5));
    assert.strictEqual(Number(bar[3]), expected.percentage);
    assert.strictEqual(lines[5], `Layers       ${expected.layers.length
      ? expected.layers.map((l) => `${l.brand} (${l.type})`).join(' in ') : 'none'}`);
    const listed = lines.slice(8).filter(Boolean).map((l) => l.trim().split(/\s+/));
    assert.deepStrictEqual(listed.map(([name]) => name), expected.detectedTechniques);
    // The points that counted: a stale marker's count none.
    const explained = freshInfo({ ...options, explain: true });
    for (const [name, points] of listed) {
      const e = explained.evidence.find((x) => x.technique === name);
      assert.strictEqual(Number(points), e.weight === 'stale' ? 0 : pointsOf.get(name), name);
    }
    const score = explained.score;
    const threshold = options.settings && options.settings.includes('HIGH_THRESHOLD') ? 300 : 150;
    assert.strictEqual(lines[7], expected.detectedTechniques.length === 0
      ? `Detected techniques: none (the verdict needs ${threshold} points)`
      : `Detected techniques: ${expected.detectedTechniques.length}, ${score} points (the verdict needs ${threshold})`);
  }
});

test('--explain adds a table of the evidence, the score against the threshold and each layer\'s techniques', () => {
  const expected = freshInfo({ explain: true });
  const r = corvit(['--explain']);
  assert.strictEqual(r.status, expected.isVM ? 0 : 1, r.stderr);
  const lines = r.stdout.split('\n');
  const at = lines.indexOf('Evidence');
  assert.ok(at > 0, r.stdout);
  assert.match(lines[at + 1], /^ {2}Technique +Points +Brands +Weight +Source +Seen$/);
  const rows = lines.slice(at + 2, at + 2 + expected.evidence.length);
  for (const [i, e] of expected.evidence.entries()) {
    const brands = e.brands.map((b) => (b.votes > 1 ? `${b.id} x${b.votes}` : b.id)).join(', ') || '-';
    const cells = rows[i].trim().split(/ {2,}/);
    assert.deepStrictEqual(cells.slice(0, 5), [e.technique, String(e.points), brands, e.weight, e.source], rows[i]);
    assert.strictEqual(rows[i].trimEnd().endsWith(e.seen.trimEnd()), true, rows[i]);
  }
  const reached = expected.score >= expected.threshold;
  assert.ok(lines.includes(`Score        ${expected.score} ${reached ? '>=' : '<'} ${expected.threshold}, the threshold: ` +
    `${reached ? 'detected' : 'not detected'}`), r.stdout);
  for (const l of expected.layers) {
    assert.ok(lines.some((line) => line.slice(13).startsWith(`${l.id}`) && line.endsWith(`: ${l.techniques.join(', ') || '-'}`)),
      `layer ${l.id} in\n${r.stdout}`);
  }
});

// Colour follows the stream, by node's own rules: on a terminal unless
// NO_COLOR is set or TERM is dumb; in a pipe only when FORCE_COLOR asks.
test('colour on a terminal by the terminal\'s rules, and in a pipe only with FORCE_COLOR', { skip: !fs.existsSync('/usr/bin/script') && 'no script(1) to make a terminal' }, () => {
  const terminal = { TERM: 'xterm-256color', CI: undefined, FORCE_COLOR: undefined };
  const env = (extra) => {
    const e = cleanEnv({ ...terminal, ...extra });
    for (const k of Object.keys(e)) if (e[k] === undefined) delete e[k];
    return e;
  };
  const onTerminal = (extra) => {
    const command = `${JSON.stringify(process.execPath)} ${JSON.stringify(bin)} --only GPU_CAPABILITIES`;
    const r = spawnSync('script', ['-q', '-e', '-c', command, '/dev/null'], { encoding: 'utf8', env: env(extra), timeout: 60000 });
    assert.ifError(r.error);
    assert.strictEqual(r.status, 1, r.stdout + r.stderr);
    return r.stdout;
  };
  const inPipe = (extra) => {
    const r = spawnSync(process.execPath, [bin, '--only', 'GPU_CAPABILITIES'], { encoding: 'utf8', env: env(extra), timeout: 60000 });
    assert.strictEqual(r.status, 1, r.stderr);
    return r.stdout;
  };
  assert.match(onTerminal({}), /\x1b\[/);
  for (const extra of [{ NO_COLOR: '1' }, { TERM: 'dumb' }]) {
    assert.doesNotMatch(onTerminal(extra), /\x1b/, JSON.stringify(extra));
  }
  assert.doesNotMatch(inPipe({}), /\x1b/);
  assert.match(inPipe({ FORCE_COLOR: '1' }), /\x1b\[/);
  assert.doesNotMatch(inPipe({ FORCE_COLOR: '0' }), /\x1b/);
});

test('--vm, --container, --cvm (and -v, -c) print one layer\'s id, or with --chain its chain, or "none"; exit 0 or 1', () => {
  const expected = freshInfo({});
  const byKind = (kind) => expected.layers.find((l) => catalogue.brands.find((b) => b.id === l.id).layer === kind);
  const flags = [['--vm', 'vm'], ['-v', 'vm'], ['--container', 'container'], ['-c', 'container'], ['--cvm', 'confidential']];
  for (const [flag, kind] of flags) {
    const layer = byKind(kind);
    const r = corvit([flag]);
    assert.deepStrictEqual([r.stdout, r.stderr, r.status], [`${layer ? layer.id : 'none'}\n`, '', layer ? 0 : 1], flag);
    const chain = corvit([flag, '--chain']);
    assert.deepStrictEqual([chain.stdout, chain.status], [`${layer ? layer.chain.join(' ') : 'none'}\n`, r.status], flag);
    const quiet = corvit(['-q', flag]);
    assert.deepStrictEqual([quiet.stdout, quiet.stderr, quiet.status], ['', '', r.status], flag);
    // Nothing detected: no layer at all.
    const none = corvit([flag, '--chain', '--only', 'GPU_CAPABILITIES']);
    assert.deepStrictEqual([none.stdout, none.status], ['none\n', 1], flag);
  }
  // A chain names each brand that its first refines, in turn.
  const refines = new Map(catalogue.brands.map((b) => [b.id, b.refines]));
  for (const l of expected.layers) {
    l.chain.slice(1).forEach((id, i) => assert.strictEqual(refines.get(l.chain[i]), id, l.chain.join(' ')));
    assert.strictEqual(refines.get(l.chain[l.chain.length - 1]), null, l.chain.join(' '));
  }
  for (const args of [['--quiet'], ['-q', '--json'], ['-qv', '--all']]) {
    const r = corvit(args);
    const isVM = args.includes('-qv') ? Boolean(byKind('vm')) : expected.isVM;
    assert.deepStrictEqual([r.stdout, r.status], ['', isVM ? 0 : 1], args.join(' '));
  }
});

test('an answer that cannot be written is a failure (3), never "not detected"', () => {
  // A reader that went away (as with "corvit | true"): silence on stderr.
  for (const args of [['--list'], ['--json']]) {
    const script = `const { spawn } = require('child_process');
const child = spawn(process.execPath, [${JSON.stringify(bin)}, ...${JSON.stringify(args)}],
  { stdio: ['ignore', 'pipe', 'pipe'] });
let stderr = '';
child.stderr.on('data', (d) => { stderr += d; });
child.stdout.destroy();
child.on('close', (code) => process.stdout.write(JSON.stringify({ code, stderr })));`;
    for (let attempt = 0; attempt < 3; attempt++) {
      const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', env: cleanEnv(), timeout: 60000 });
      assert.deepStrictEqual(JSON.parse(r.stdout), { code: 3, stderr: '' }, `${args}: ${r.stderr}`);
    }
  }
  // A device that refuses the bytes: the failure is said, once.
  const full = fs.openSync('/dev/full', 'w');
  try {
    for (const args of [['--list'], ['--json'], []]) {
      const r = spawnSync(process.execPath, [bin, ...args], {
        encoding: 'utf8', env: cleanEnv(), timeout: 60000, stdio: ['ignore', full, 'pipe'] });
      assert.strictEqual(r.status, 3, `${args}: ${r.stderr}`);
      assert.strictEqual(r.stderr, 'corvit: cannot write to standard output: ENOSPC: no space left on device, write\n',
        args.join(' '));
    }
  } finally {
    fs.closeSync(full);
  }
});

// A pipe that another process sharing it made non-blocking, filled faster
// than its reader reads: the command waits for room rather than stopping.
const python = ['/usr/bin/python3', '/bin/python3'].find((p) => fs.existsSync(p));
test('a long answer into a full non-blocking pipe is written whole', { skip: !python && 'no python3 to make the pipe' }, () => {
  const script = `import fcntl, os, subprocess, sys, time
r, w = os.pipe()
fcntl.fcntl(w, fcntl.F_SETFL, fcntl.fcntl(w, fcntl.F_GETFL) | os.O_NONBLOCK)
fcntl.fcntl(w, 1031, 4096)  # F_SETPIPE_SZ: one page
p = subprocess.Popen(sys.argv[1:], stdout=w)
os.close(w)
time.sleep(0.3)
data = b''
while True:
    chunk = os.read(r, 4096)
    if not chunk:
        break
    data += chunk
    time.sleep(0.001)
sys.stderr.write('status %d\\n' % p.wait())
sys.stdout.buffer.write(data)`;
  const whole = corvit(['--catalogue', '--json']);
  assert.ok(whole.stdout.length > 8 * 4096);
  const r = spawnSync(python, ['-c', script, process.execPath, bin, '--catalogue', '--json'],
    { encoding: 'utf8', env: cleanEnv(), timeout: 60000 });
  assert.strictEqual(r.stderr, 'status 0\n');
  assert.strictEqual(r.stdout, whole.stdout);
});

test('usage errors: a message on stderr with the valid names, nothing on stdout, exit status 2', () => {
  const cases = [
    { args: ['--bogus'], says: ['unknown option "--bogus"', '--json', '--settings', '--only', '--disable', '--all', '--list', '--help', '--version'] },
    { args: ['--bogus=1', '--json'], says: ['unknown option "--bogus"'] },
    { args: ['extra'], says: ['unexpected argument "extra"', '--json'] },
    { args: ['--only', 'NOT_A_TECHNIQUE'], says: ['unknown technique "NOT_A_TECHNIQUE" in --only', ...techniqueNames] },
    { args: ['--json', '--disable', 'VMID,hypervisor_bit'], says: ['unknown technique "hypervisor_bit" in --disable', 'did you mean "HYPERVISOR_BIT"?'] },
    { args: ['--settings', 'multiple'], says: ['unknown setting "multiple" in --settings', 'did you mean "MULTIPLE"?', ...catalogue.settings] },
    { args: ['--settings', 'DEFAULT'], says: ['unknown setting "DEFAULT"', ...catalogue.settings] },
    { args: ['--settings', 'HYPERVISOR_BIT'], says: ['unknown setting "HYPERVISOR_BIT"'] },
    { args: ['--only', 'VMID,'], says: ['--only has an empty name in "VMID,"'] },
    { args: ['--settings='], says: ['--settings has an empty name'] },
    { args: ['--only'], says: ['--only needs a value'] },
    { args: ['--json=yes'], says: ['--json takes no value'] },
    { args: ['--all', '--disable', 'VMID'], says: ['--all', 'cannot be combined with --only or --disable'] },
    { args: ['--help', '--nope'], says: ['unknown option "--nope"'] },
    { args: ['-x'], says: ['unknown option "-x"'] },
    { args: ['--vm', '--container'], says: ['give one of them'] },
    { args: ['-cv'], says: ['give one of them'] },
    { args: ['--cvm', '--vm'], says: ['give one of them'] },
    { args: ['-qx'], says: ['unknown option "-x"'] },
    { args: ['--vm', '--json'], says: ['--vm prints one id and cannot be combined with --json'] },
    { args: ['-c', '--list'], says: ['--container prints one id'] },
    { args: ['--cvm', '--explain'], says: ['--cvm prints one id'] },
    { args: ['--chain'], says: ['--chain goes with --vm, --container or --cvm'] },
    { args: ['--chain', '--json'], says: ['--chain goes with'] },
    { args: ['--list', '--catalogue'], says: ['print one list each'] },
    { args: ['--list-cvm', '--json'], says: ['--list-cvm prints ids one per line'] },
    { args: ['--', '--vm'], says: ['unexpected argument "--vm"'] },
    { args: ['-'], says: ['unexpected argument "-"'] },
  ];
  for (const { args, says } of cases) {
    const r = corvit(args);
    assert.strictEqual(r.status, 2, args.join(' '));
    assert.strictEqual(r.stdout, '', args.join(' '));
    assert.ok(r.stderr.startsWith('corvit: '), r.stderr);
    assert.ok(r.stderr.endsWith('Run "corvit --help" for usage.\n'), r.stderr);
    for (const text of says) assert.ok(r.stderr.includes(text), `${args.join(' ')}: ${text} in\n${r.stderr}`);
  }
});

test('--help names every option and the exit statuses; --version prints the version', () => {
  const help = corvit(['--help']);
  assert.strictEqual(help.status, 0);
  assert.strictEqual(help.stderr, '');
  for (const text of ['Usage: corvit', '--json', '--settings NAME[,NAME]', '--only NAME[,NAME]', '--disable NAME[,NAME]',
    '--all', '--list', '--list-cvm', '--catalogue', '-h, --help', '--version', '-v, --vm', '-c, --container', '--cvm',
    '--chain', '-q, --quiet', ...catalogue.settings,
    '0  detected', '1  not detected', '2  usage error', '3  failure']) {
    assert.ok(help.stdout.includes(text), text);
  }
  assert.strictEqual(corvit(['-h']).stdout, help.stdout);
  const v = corvit(['--version']);
  assert.strictEqual(v.status, 0);
  assert.strictEqual(v.stdout, `${version}\n`);
});

test('--list and --list-cvm print "none", then the ids that --vm and --container, or --cvm, can print, one per line', () => {
  const idsOf = (kinds) => ['none', ...kinds.flatMap((k) => catalogue.brands.filter((b) => b.layer === k).map((b) => b.id))];
  for (const [flag, kinds] of [['--list', ['vm', 'container']], ['--list-cvm', ['confidential']]]) {
    const r = corvit([flag]);
    assert.deepStrictEqual([r.stdout, r.stderr, r.status], [idsOf(kinds).join('\n') + '\n', '', 0], flag);
  }
  // Every layer of this machine's answer is among them.
  const listed = new Set(corvit(['--list']).stdout.split('\n').concat(corvit(['--list-cvm']).stdout.split('\n')));
  for (const l of freshInfo({ techniques: 'ALL' }).layers) for (const id of l.chain) assert.ok(listed.has(id), id);
});

test('--catalogue shows every technique with number, points, probe here, privileges and processors, every brand, and systemd-detect-virt\'s ids', () => {
  const r = corvit(['--catalogue']);
  assert.strictEqual(r.status, 0);
  const lines = r.stdout.split('\n');
  const json = JSON.parse(corvit(['--catalogue', '--json']).stdout);
  assert.strictEqual(corvit(['--list', '--json']).stdout, JSON.stringify(json, null, 2) + '\n');
  assert.deepStrictEqual(Object.keys(json), ['techniques', 'settings', 'brands']);
  assert.deepStrictEqual(json.techniques, catalogue.techniques);
  assert.deepStrictEqual(json.settings, catalogue.settings);
  assert.deepStrictEqual(json.brands, catalogue.brands);
  for (const t of json.techniques) {
    assert.ok(['none', 'privileged', 'root', 'unprivileged'].includes(t.privileges), t.name);
    if (!t.probe) assert.strictEqual(t.privileges, 'none', t.name);
    // x86-only probes have none on arm64; other systems' techniques none anywhere
    assert.deepStrictEqual(t.architectures, t.probe ? (t.architectures.length === 1 ? ['x64'] : ['x64', 'arm64']) : [], t.name);
    const here = t.probe && t.architectures.includes(process.arch);
    const row = `${String(t.number).padStart(5)}  ${t.name.padEnd(20)} ${String(t.points).padStart(6)}  ` +
      `${(here ? 'yes' : 'no').padEnd(5)}  ${(t.privileges === 'none' ? '-' : t.privileges).padEnd(12)}  ` +
      `${t.architectures.join(', ') || '-'}`;
    assert.ok(lines.includes(row), row);
  }
  for (const b of catalogue.brands) {
    const row = `${String(b.number).padStart(5)}  ${b.id.padEnd(20)} ${b.layer.padEnd(12)} ${(b.refines || '-').padEnd(16)} ` +
      `${b.name.padEnd(38)} ${b.type}`;
    assert.ok(lines.includes(row), row);
  }
  const s = catalogue.systemdDetectVirt;
  const from = lines.findIndex((l) => l.startsWith('systemd-detect-virt'));
  assert.deepStrictEqual(lines.slice(from + 2, -1).map((l) => l.trim().split(/ +/)),
    [['none', 'none'], ...[...s.list, ...s.listCvm].map((e) => [e.id, e.brand || '-'])]);
});

// The privilege column against the real probes: dropped to an ordinary
// user, the techniques that need privileges find nothing, and the one that
// answers only for an ordinary user answers.
test('as an ordinary user the privileged techniques answer false, and LINUX_USER_HOST answers', { skip: !canDrop && 'needs root and setpriv' }, () => {
  const copy = readableCopy(root);
  try {
    const privileges = JSON.parse(corvit(['--catalogue', '--json']).stdout).techniques;
    const needing = privileges.filter((t) => t.privileges === 'privileged' || t.privileges === 'root').map((t) => t.name);
    const asUser = (args, env = {}) => {
      const r = spawnSync('setpriv', [...asNobody, process.execPath, path.join(copy.dir, 'bin', 'corvit.js'), ...args],
        { cwd: '/', encoding: 'utf8', env: cleanEnv({ HOME: '/nonexistent', ...env }), timeout: 60000 });
      assert.ifError(r.error);
      assert.ok(r.status === 0 || r.status === 1, `status ${r.status}: ${r.stderr}`);
      return JSON.parse(r.stdout);
    };
    assert.deepStrictEqual(asUser(['--json', '--only', needing.join(',')]).detectedTechniques, []);
    const live = { USER: 'liveuser', HOSTNAME: 'localhost-live' };
    assert.deepStrictEqual(asUser(['--json', '--only', 'LINUX_USER_HOST'], live).detectedTechniques, ['LINUX_USER_HOST']);
    const asRoot = JSON.parse(corvit(['--json', '--only', 'LINUX_USER_HOST'], { env: live }).stdout);
    assert.deepStrictEqual(asRoot.detectedTechniques, []);
  } finally {
    copy.remove();
  }
});

test('where the module does not load, the command says why and exits with 3; --help still works', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-cli-'));
  try {
    // The package without a module, on a platform without a prebuilt one.
    for (const f of ['index.js', 'missing-module.js', 'package.json', 'catalogue.json', 'bin/corvit.js']) {
      fs.mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
      fs.copyFileSync(path.join(root, f), path.join(dir, f));
    }
    const preload = path.join(dir, 'platform.js');
    fs.writeFileSync(preload, "Object.defineProperty(process, 'platform', { value: 'darwin' });\n" +
      "Object.defineProperty(process, 'arch', { value: 'arm64' });\n");
    const copy = (args) => spawnSync(process.execPath, ['-r', preload, path.join(dir, 'bin', 'corvit.js'), ...args],
      { cwd: os.tmpdir(), encoding: 'utf8', env: cleanEnv(), timeout: 60000 });
    const r = copy(['--json']);
    assert.strictEqual(r.status, 3);
    assert.strictEqual(r.stdout, '');
    assert.strictEqual(r.stderr, 'corvit: no native module for darwin-arm64. Corvit detects on Linux only:\n' +
      'elsewhere `supported` is false and info() rejects.\n');
    assert.strictEqual(copy(['--help']).status, 0);
    assert.strictEqual(copy(['--list']).status, 0);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
