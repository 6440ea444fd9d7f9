'use strict';

// The environment probes end to end: the built module runs in a child node
// process whose surroundings are fixed first (mounts in a private mount
// namespace, a network or process namespace, a chosen environment), so that
// the answers do not depend on the machine the tests run on. Tests that need
// root, unshare or a mount that the kernel refuses skip and say why.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { succeeds, tempDir, writeFile, found, notFound } = require('./e2e');

const root = path.resolve(__dirname, '..', '..');
const hex64 = '0123456789abcdef'.repeat(4);

// Whether a set-up script runs to its end under `wrap`.
function shellSucceeds(wrap, shell, env = {}) {
  const r = spawnSync(wrap[0], [...wrap.slice(1), 'sh', '-c', `set -e\n${shell}`], {
    stdio: 'ignore', timeout: 20000, env: { ...process.env, ...env },
  });
  return r.status === 0;
}

const isRoot = process.getuid() === 0;
const privateMounts = ['unshare', '-m', '--propagation', 'private'];
const canMount = isRoot && succeeds(privateMounts[0], [...privateMounts.slice(1), 'true']);
const mountSkip = !isRoot ? 'needs root for mount namespaces'
  : !canMount ? 'unshare -m is refused here' : false;

// The child: binds files over its own /proc/<pid>/... entries (inside its
// private mount namespace, so "{pid}" is its own pid), may start a process
// named like a guest agent, then prints what info() answers.
const childScript = `
const { execFileSync, spawn } = require('child_process');
const cfg = JSON.parse(process.env.CORVIT_E2E_CHILD);
for (const [from, to] of cfg.binds) execFileSync('mount', ['--bind', from, to.replace('{pid}', String(process.pid))]);
const agent = cfg.agent ? spawn('sleep', ['60'], { argv0: cfg.agent, stdio: 'ignore' }) : null;
const settle = () => { if (agent) agent.kill(); };
require(cfg.root).info(cfg.options).then(
  (r) => { settle(); process.stdout.write(JSON.stringify(r)); },
  (e) => { settle(); process.stderr.write(String(e)); process.exit(3); });
`;

// Runs info() in a child. `wrap` is the command line that starts node (the
// node arguments follow it); `shell` is set-up run by sh before node starts.
function detect(only, { wrap = [], shell = null, binds = [], agent = null, env = {}, timeout = 60000 } = {}) {
  const cfg = { root, binds, agent, options: only === null ? undefined : { techniques: { only } } };
  const nodeArgs = [process.execPath, '-e', childScript];
  let argv = [...wrap];
  if (shell) argv.push('sh', '-c', `set -e\n${shell}\nexec "$@"`, 'sh');
  argv = [...argv, ...nodeArgs];
  const r = spawnSync(argv[0], argv.slice(1), {
    env: { ...process.env, ...env, CORVIT_E2E_CHILD: JSON.stringify(cfg) },
    encoding: 'utf8',
    timeout,
  });
  if (r.error) throw r.error;
  assert.strictEqual(r.status, 0, `child failed (${r.status}): ${r.stderr}`);
  return JSON.parse(r.stdout);
}

// Whether a file can be bound over `target` ("$$" is the set-up shell's pid).
function canBind(t, dir, target) {
  const probe = writeFile(dir, 'bind-probe', 'x\n');
  if (shellSucceeds(privateMounts, `mount --bind '${probe}' ${target}`)) return true;
  t.skip(`a file cannot be bound over ${target} here`);
  return false;
}

// The kernel's initial cgroup namespace, by its fixed number.
const inInitialCgroupNamespace = (() => {
  try { return fs.readlinkSync('/proc/self/ns/cgroup') === 'cgroup:[4026531835]'; } catch { return false; }
})();
const ownCgroupNamespace = [...privateMounts, '-C'];
const cgroupNamespaceSkip = !canMount ? false
  : !succeeds(ownCgroupNamespace[0], [...ownCgroupNamespace.slice(1), 'true']) ? 'unshare -C is refused here' : false;

test('CGROUP reads the control group of the calling process', { skip: mountSkip }, async (t) => {
  const dir = tempDir(t, 'env-e2e');
  if (!canBind(t, dir, '/proc/$$/cgroup')) return;
  // name, the file, the brand (null: not found), the namespaces, why it cannot run
  const cases = [
    ['a 64-digit container identifier ending a line', `0::/kubepods/besteffort/pod7/${hex64}\n`, 'Docker'],
    ['the containerd word', '0::/system.slice/containerd.service\n', 'Containerd'],
    ['the root of a cgroup namespace of its own, with a trailing space and CR', '0::/ \r\n', 'Unknown',
      ownCgroupNamespace, cgroupNamespaceSkip],
    ['the root in the kernel\'s initial cgroup namespace', '0::/\n', null, privateMounts,
      inInitialCgroupNamespace ? false : 'the tests run outside the initial cgroup namespace'],
    // Podman's scope under systemd
    ['an identifier followed by .scope', `0::/system.slice/libpod-${hex64}.scope\n`, 'Podman'],
    ['a user slice', '0::/user.slice/user-0.slice/session-1.scope\n', null],
  ];
  for (const [i, [name, text, brand, wrap = privateMounts, skip = false]] of cases.entries()) {
    await t.test(name, { skip }, () => {
      const file = writeFile(dir, `${i}.cgroup`, text);
      const r = detect(['CGROUP'], { wrap, binds: [[file, '/proc/{pid}/cgroup']] });
      if (brand === null) notFound(r, 'CGROUP');
      else found(r, 'CGROUP', brand);
    });
  }
});

test('WSL_PROC needs WSL or Microsoft, in that case, in both kernel texts', { skip: mountSkip }, async (t) => {
  const dir = tempDir(t, 'env-e2e');
  if (!canBind(t, dir, '/proc/sys/kernel/osrelease') || !canBind(t, dir, '/proc/version')) return;
  const version = writeFile(dir, 'version', 'Linux version 5.15.90.1-microsoft-standard-WSL2 (root@host) #1 SMP\n');
  const wsl = writeFile(dir, 'wsl', '5.15.90.1-microsoft-standard-WSL2\n');
  const lower = writeFile(dir, 'lower', '5.15.90.1-microsoft-standard\n');
  const binds = (release) => [[release, '/proc/sys/kernel/osrelease'], [version, '/proc/version']];
  found(detect(['WSL_PROC'], { wrap: privateMounts, binds: binds(wsl) }), 'WSL_PROC', 'WSL');
  notFound(detect(['WSL_PROC'], { wrap: privateMounts, binds: binds(lower) }), 'WSL_PROC');
});

test('PODMAN_FILE follows /run/.containerenv', { skip: mountSkip }, () => {
  // In namespaces of a container's own: in the machine's, the marker is stale.
  const apart = [...privateMounts, '-p', '-u', '-f', '--mount-proc'];
  const marked = detect(['PODMAN_FILE'], {
    wrap: apart, shell: 'mount -t tmpfs corvit-run /run\ntouch /run/.containerenv',
  });
  found(marked, 'PODMAN_FILE', 'Podman');
  const bare = detect(['PODMAN_FILE'], { wrap: privateMounts, shell: 'mount -t tmpfs corvit-run /run' });
  notFound(bare, 'PODMAN_FILE');
});

// A root of our own: an overlay of / with a tmpfs on top, in which the
// container markers are made or removed, entered with chroot.
const overlayRoot = `
T=$CORVIT_T
mount -t tmpfs corvit-root "$T"
mkdir "$T/upper" "$T/work" "$T/merged"
mount -t overlay corvit-overlay -o "lowerdir=/,upperdir=$T/upper,workdir=$T/work" "$T/merged"
for d in /proc /dev /sys "$CORVIT_ROOT"; do mount --rbind "$d" "$T/merged$d"; done
rm -f "$T/merged/.dockerenv" "$T/merged/.dockerinit"
`;

test('DOCKERENV answers to /.dockerinit alone', { skip: mountSkip }, (t) => {
  const env = { CORVIT_ROOT: root, CORVIT_T: tempDir(t, 'env-e2e') };
  const enter = 'exec chroot "$T/merged" "$@"';
  if (!shellSucceeds(privateMounts, overlayRoot, env)) {
    t.skip('an overlay of / cannot be mounted here');
    return;
  }
  const withInit = detect(['DOCKERENV'], {
    wrap: [...privateMounts, '-p', '-u', '-f', '--mount-proc'], env,
    shell: `${overlayRoot}touch "$T/merged/.dockerinit"\n${enter}`,
  });
  found(withInit, 'DOCKERENV', 'Docker');
  const without = detect(['DOCKERENV'], { wrap: privateMounts, env, shell: `${overlayRoot}${enter}` });
  notFound(without, 'DOCKERENV');
});

test('CONTAINER_PID is true for the first process of a process namespace', { skip: mountSkip }, () => {
  const pidOne = detect(['CONTAINER_PID'], { wrap: ['unshare', '-m', '-p', '-f', '--mount-proc'] });
  found(pidOne, 'CONTAINER_PID', 'Unknown');
  // A child of this test is never pid 1 with no parent.
  notFound(detect(['CONTAINER_PID']), 'CONTAINER_PID');
});

test('PROCESSES finds a program named qemu_ga', { skip: mountSkip }, () => {
  // A process namespace of its own, so that the fake agent is seen by this
  // child only, and /proc is fresh.
  const wrap = ['unshare', '-m', '-p', '-f', '--mount-proc'];
  const withAgent = detect(['PROCESSES'], { wrap, agent: '/usr/bin/qemu_ga' });
  found(withAgent, 'PROCESSES', 'QEMU');
  if (!fs.existsSync('/proc/xen') && !fs.existsSync('/proc/vz')) {
    notFound(detect(['PROCESSES'], { wrap, agent: '/usr/bin/qemu_ga_helper' }), 'PROCESSES');
  }
});

const canNet = isRoot && succeeds('ip', ['-V']) && succeeds('unshare', ['-n', 'true']);
test('MAC looks up the first hardware address of a network namespace', {
  skip: !isRoot ? 'needs root for network namespaces' : !canNet ? 'no ip tool or unshare -n refused' : false,
}, (t) => {
  const withAddress = (mac) => [
    'ip link set lo up',
    'ip link add corvit0 type veth peer name corvit1',
    `ip link set corvit0 address ${mac}`,
    // An address on a link that is never used: SIOCGIFCONF lists only
    // interfaces with one. Nothing is sent.
    'ip addr add 192.0.2.1/24 dev corvit0',
  ].join('\n');
  if (!shellSucceeds(['unshare', '-n'], withAddress('08:00:27:12:34:56'))) {
    t.skip('a veth pair cannot be made in a network namespace here');
    return;
  }
  const vbox = detect(['MAC'], { wrap: ['unshare', '-n'], shell: withAddress('08:00:27:12:34:56') });
  found(vbox, 'MAC', 'VirtualBox');
  const qemu = detect(['MAC'], { wrap: ['unshare', '-n'], shell: withAddress('52:54:00:12:34:56') });
  notFound(qemu, 'MAC');
});

test('FILE_ACCESS_HISTORY counts hrefs in the history under HOME', (t) => {
  const home = tempDir(t, 'env-e2e');
  const history = (n) => {
    let s = '<?xml version="1.0"?>\n<xbel>\n';
    for (let i = 0; i < n; i++) s += `  <bookmark href="file:///f${i}"/>\n`;
    return `${s}</xbel>\n`;
  };
  const file = path.join('.local', 'share', 'recently-used.xbel');
  writeFile(home, file, history(10));
  found(detect(['FILE_ACCESS_HISTORY'], { env: { HOME: home } }), 'FILE_ACCESS_HISTORY');
  writeFile(home, file, history(11));
  notFound(detect(['FILE_ACCESS_HISTORY'], { env: { HOME: home } }), 'FILE_ACCESS_HISTORY');
});

test('LINUX_USER_HOST holds for an ordinary live user, not for root', (t) => {
  const env = { USER: 'liveuser', HOSTNAME: 'localhost-live' };
  if (!isRoot) {
    found(detect(['LINUX_USER_HOST'], { env }), 'LINUX_USER_HOST');
    return;
  }
  notFound(detect(['LINUX_USER_HOST'], { env }), 'LINUX_USER_HOST');
  const drop = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'];
  if (!succeeds(drop[0], [...drop.slice(1), process.execPath, '-e', `require(${JSON.stringify(root)})`])) {
    t.skip('cannot load the module as uid 65534 (no setpriv, or the tree is not readable)');
    return;
  }
  found(detect(['LINUX_USER_HOST'], { wrap: drop, env }), 'LINUX_USER_HOST');
  notFound(detect(['LINUX_USER_HOST'], { wrap: drop, env: { ...env, USER: 'LiveUser' } }),
    'LINUX_USER_HOST');
});
