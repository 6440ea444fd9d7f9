'use strict';

// The container and sandbox probes end to end: the built module runs in a
// child node process whose surroundings are set up first, in a private mount
// namespace (a tmpfs on /run, files bound over /etc or /proc entries, a root
// of our own), in a process namespace, or with chosen variables; as root and,
// where the set-up allows, as uid 65534 after it. Nothing is written to the
// machine's own paths. Tests that need root, unshare or a mount the kernel
// refuses skip and say why.
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { succeeds, tempDir, writeFile, found, notFound } = require('./e2e');

const root = path.resolve(__dirname, '..', '..');
const hex64 = '08a3a2ae463c6c0c29ad8b50129f6f1dd8385b25bd4b14bb00ae81c2ad728613';

const isRoot = process.getuid() === 0;
const privateMounts = ['unshare', '-m', '--propagation', 'private'];
const canMount = isRoot && succeeds(privateMounts[0], [...privateMounts.slice(1), 'true']);
const mountSkip = !isRoot ? 'needs root for mount namespaces' : !canMount ? 'unshare -m is refused here' : false;
const drop = ['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups'];
const canDrop = isRoot && succeeds(drop[0], [...drop.slice(1), process.execPath, '-e', `require(${JSON.stringify(root)})`]);

// The child: binds files over its own /proc/<pid>/... entries (in its private
// mount namespace, so "{pid}" is its own pid) while still root, then prints
// what info() answers.
const childScript = `
const { execFileSync } = require('child_process');
const cfg = JSON.parse(process.env.CORVIT_E2E_CHILD);
for (const [from, to] of cfg.binds) execFileSync('mount', ['--bind', from, to.replace('{pid}', String(process.pid))]);
require(cfg.root).info(cfg.options).then(
  (r) => process.stdout.write(JSON.stringify(r)),
  (e) => { process.stderr.write(String(e)); process.exit(3); });
`;

// Runs info() for the techniques `only` in a child. `wrap` starts it;
// `shell` is set-up that sh runs first (with $T a private folder), after
// which node starts, as uid 65534 with `unprivileged`.
function detect(only, { wrap = [], shell = null, binds = [], env = {}, unprivileged = false, dir = null } = {}) {
  const cfg = { root, binds, options: only ? { techniques: { only } } : {} };
  let argv = [...wrap];
  if (shell) argv.push('sh', '-c', `set -e\n${shell}\nexec "$@"`, 'sh');
  if (unprivileged) argv.push(...drop);
  argv.push(process.execPath, '-e', childScript);
  const r = spawnSync(argv[0], argv.slice(1), {
    env: { ...process.env, ...env, T: dir || '', CORVIT_E2E_CHILD: JSON.stringify(cfg) },
    encoding: 'utf8',
    timeout: 60000,
  });
  if (r.error) throw r.error;
  assert.strictEqual(r.status, 0, `child failed (${r.status}): ${r.stderr}`);
  return JSON.parse(r.stdout);
}

// As root, then as uid 65534 when the module loads for it.
function asBoth(t, body) {
  body(false);
  if (canDrop) body(true);
  else t.diagnostic('uid 65534 cannot load the module here: the unprivileged half is skipped');
}

const tmpfsRun = 'mount -t tmpfs -o mode=755 corvit-run /run';

// Namespaces of a container's own (a marker in the machine's own namespaces
// is stale: it says how the root was made).
const apart = ['unshare', '-m', '--propagation', 'private', '-p', '-u', '-f', '--mount-proc'];

test('CONTAINERENV and CONTAINER_MANAGER read a private /run', { skip: mountSkip }, (t) => {
  asBoth(t, (unprivileged) => {
    const o = { wrap: apart, unprivileged };
    found(detect(['CONTAINERENV'], { ...o, shell: `${tmpfsRun}\n: > /run/.containerenv` }), 'CONTAINERENV', 'Podman');
    found(detect(['CONTAINERENV'], {
      ...o, shell: `${tmpfsRun}\nprintf 'engine="podman-4.3.1"\\nrootless=1\\n' > /run/.containerenv`,
    }), 'CONTAINERENV', 'Podman');
    found(detect(['CONTAINER_MANAGER'], {
      ...o, shell: `${tmpfsRun}\nmkdir /run/host\necho systemd-nspawn > /run/host/container-manager`,
    }), 'CONTAINER_MANAGER', 'systemd-nspawn');
    found(detect(['CONTAINER_MANAGER'], {
      ...o, shell: `${tmpfsRun}\nmkdir -p /run/systemd\necho lxc > /run/systemd/container`,
    }), 'CONTAINER_MANAGER', 'LXC');
    // A systemd host's /run: its directories, no container file.
    const bare = detect(['CONTAINERENV', 'CONTAINER_MANAGER'], {
      ...o, shell: `${tmpfsRun}\nmkdir -p /run/systemd/system /run/host /run/user/1000`,
    });
    notFound(bare, 'CONTAINERENV');
    notFound(bare, 'CONTAINER_MANAGER');
  });
});

test('CONTAINER_ENV reads its own variable, and pid 1\'s when it may', { skip: mountSkip }, (t) => {
  found(detect(['CONTAINER_ENV'], { env: { container: 'podman' } }), 'CONTAINER_ENV', 'Podman');
  // A value Corvit does not know is still a runtime's, of another kind.
  found(detect(['CONTAINER_ENV'], { env: { container: 'Podman' } }), 'CONTAINER_ENV', 'Unknown container');
  // Pid 1 of a process namespace has container=lxc; the child does not.
  const pidOne = ['unshare', '-m', '-p', '-f', '--mount-proc', 'env', 'container=lxc',
    'sh', '-c', 'env -u container "$@"; exit $?', 'sh'];
  found(detect(['CONTAINER_ENV'], { wrap: pidOne }), 'CONTAINER_ENV', 'LXC');
  // As uid 65534, root's pid 1 is unreadable: nothing to go by.
  if (canDrop) notFound(detect(['CONTAINER_ENV'], { wrap: pidOne, unprivileged: true }), 'CONTAINER_ENV');
  else t.diagnostic('uid 65534 cannot load the module here');
});

test('the variables of Snap, Apptainer, Kubernetes and WSL', () => {
  found(detect(['SNAP_ENV'], { env: { SNAP: '/snap/hello/27', SNAP_NAME: 'hello' } }), 'SNAP_ENV', 'Snap');
  notFound(detect(['SNAP_ENV'], { env: { SNAP: '/snap/hello/27', SNAP_NAME: '' } }), 'SNAP_ENV');
  found(detect(['APPTAINER'], { env: { APPTAINER_CONTAINER: '/x.sif' } }), 'APPTAINER', 'Apptainer/Singularity');
  found(detect(['KUBERNETES'], { env: { KUBERNETES_SERVICE_HOST: '10.96.0.1' } }), 'KUBERNETES', 'Kubernetes');
  // This machine's kernel does not say Microsoft: the variable means WSL 2.
  if (!/Microsoft/.test(os.release())) {
    found(detect(['WSL_MARKERS'], { env: { WSL_DISTRO_NAME: 'Ubuntu' } }), 'WSL_MARKERS', 'WSL 2');
  }
  // Set but empty, each of them: nothing.
  const none = detect(['SNAP_ENV', 'APPTAINER', 'KUBERNETES'], {
    env: { SNAP: '', SNAP_NAME: '', APPTAINER_CONTAINER: '', SINGULARITY_CONTAINER: '', KUBERNETES_SERVICE_HOST: '' },
  });
  assert.deepStrictEqual(none.detectedTechniques, []);
});

test('MOUNTINFO_RUNTIME names the runtime from the roots of real bind mounts', { skip: mountSkip }, (t) => {
  const dir = tempDir(t, 'ctr-e2e');
  // A tmpfs at $T: the roots that mountinfo gives are paths within it.
  const store = (inner, file, target) => `mkdir -p "$T/m/${inner}"\n: > "$T/m/${inner}/${file}"\n`
    + `mount --bind "$T/m/${inner}/${file}" ${target}`;
  const onTmpfs = 'mount -t tmpfs -o mode=755 corvit-store "$T"\nmkdir "$T/m"';
  asBoth(t, (unprivileged) => {
    const o = { wrap: privateMounts, dir, unprivileged };
    found(detect(['MOUNTINFO_RUNTIME'], {
      ...o, shell: `${onTmpfs}\n${store(`docker-data/containers/${hex64}`, 'hostname', '/etc/hostname')}`,
    }), 'MOUNTINFO_RUNTIME', 'Docker');
    found(detect(['MOUNTINFO_RUNTIME'], {
      ...o, shell: `${onTmpfs}\n${store(`containers/vfs-containers/${hex64}/userdata`, 'hosts', '/etc/hosts')}`,
    }), 'MOUNTINFO_RUNTIME', 'Podman');
    // Docker's file over some other path, and a look-alike folder: nothing.
    const none = detect(['MOUNTINFO_RUNTIME'], {
      ...o,
      shell: `${onTmpfs}\n${store(`containers/${hex64}`, 'hostname', '/etc/hosts')}\n`
        + `${store(`overlay-containers/${hex64}`, 'hostname', '/etc/hostname')}`,
    });
    notFound(none, 'MOUNTINFO_RUNTIME');
  });
  if (succeeds(privateMounts[0], [...privateMounts.slice(1), 'sh', '-c',
    `${onTmpfs}\n: > "$T/m/.lxc-boot-id"\nmount --bind "$T/m/.lxc-boot-id" /proc/sys/kernel/random/boot_id`],
  { T: dir })) {
    found(detect(['MOUNTINFO_RUNTIME'], {
      wrap: privateMounts, dir,
      shell: `${onTmpfs}\n: > "$T/m/.lxc-boot-id"\nmount --bind "$T/m/.lxc-boot-id" /proc/sys/kernel/random/boot_id`,
    }), 'MOUNTINFO_RUNTIME', 'LXC');
  } else {
    t.diagnostic('a file cannot be bound over /proc/sys/kernel/random/boot_id here');
  }
});

test('FIREJAIL_MOUNTS counts masks over paths, not firejail\'s own /run/firejail', { skip: mountSkip }, (t) => {
  const dir = tempDir(t, 'ctr-e2e');
  const masks = `${tmpfsRun}\nmkdir -p /run/firejail/firejail.ro.dir /run/firejail/dbus\n`
    + ': > /run/firejail/firejail.ro.file\n'
    // What a host keeps after a sandbox: the masks bound within /run/firejail.
    + 'mount --bind /run/firejail/firejail.ro.dir /run/firejail/firejail.ro.dir\n'
    + 'mount --bind /run/firejail/firejail.ro.dir /run/firejail/dbus\n'
    + 'mkdir -p "$T/masked"';
  asBoth(t, (unprivileged) => {
    const o = { wrap: privateMounts, dir, unprivileged };
    notFound(detect(['FIREJAIL_MOUNTS'], { ...o, shell: masks }), 'FIREJAIL_MOUNTS');
    found(detect(['FIREJAIL_MOUNTS'], {
      ...o, shell: `${masks}\nmount --bind -o ro /run/firejail/firejail.ro.dir "$T/masked"`,
    }), 'FIREJAIL_MOUNTS', 'Firejail');
  });
});

test('BWRAP_INIT finds bubblewrap as pid 1', { skip: !fs.existsSync('/usr/bin/bwrap') ? 'bwrap is not installed' : false }, (t) => {
  const bwrap = ['bwrap', '--dev-bind', '/', '/', '--unshare-pid', '--proc', '/proc'];
  if (!succeeds(bwrap[0], [...bwrap.slice(1), 'true'])) {
    t.skip('bwrap cannot make a process namespace here');
    return;
  }
  found(detect(['BWRAP_INIT'], { wrap: bwrap }), 'BWRAP_INIT', 'Bubblewrap');
  if (isRoot && canDrop) found(detect(['BWRAP_INIT'], { wrap: [...drop, ...bwrap] }), 'BWRAP_INIT', 'Bubblewrap');
  // Outside, pid 1 is the machine's init.
  notFound(detect(['BWRAP_INIT']), 'BWRAP_INIT');
});

test('CGROUP_RUNTIME and STATUS_CONTAINER_ID read the process\'s own /proc files', { skip: mountSkip }, (t) => {
  const dir = tempDir(t, 'ctr-e2e');
  const podman = writeFile(dir, 'podman.cgroup', `9:name=systemd:/libpod_parent/libpod-${hex64}\n0::/libpod_parent/libpod-${hex64}\n`);
  const login = writeFile(dir, 'login.cgroup', '0::/user.slice/user-1000.slice/session-2.scope\n');
  const openvz = writeFile(dir, 'openvz.status', 'Name:\tnode\nenvID:\t101\nPid:\t7\nPPid:\t1\n');
  const vzHost = writeFile(dir, 'host.status', 'Name:\tnode\nenvID:\t0\nPid:\t7\nPPid:\t1\n');
  if (!succeeds(privateMounts[0], [...privateMounts.slice(1), 'mount', '--bind', login, '/proc/self/cgroup'])) {
    t.skip('a file cannot be bound over /proc/<pid>/cgroup here');
    return;
  }
  const o = { wrap: privateMounts };
  found(detect(['CGROUP_RUNTIME'], { ...o, binds: [[podman, '/proc/{pid}/cgroup']] }), 'CGROUP_RUNTIME', 'Podman');
  notFound(detect(['CGROUP_RUNTIME'], { ...o, binds: [[login, '/proc/{pid}/cgroup']] }), 'CGROUP_RUNTIME');
  found(detect(['STATUS_CONTAINER_ID'], { ...o, binds: [[openvz, '/proc/{pid}/status']] }), 'STATUS_CONTAINER_ID', 'OpenVZ');
  notFound(detect(['STATUS_CONTAINER_ID'], { ...o, binds: [[vzHost, '/proc/{pid}/status']] }), 'STATUS_CONTAINER_ID');
});

// A root of our own: an overlay of / with a tmpfs on top, entered with chroot,
// for the markers at the top of the tree.
const overlayRoot = `
mount -t tmpfs corvit-root "$T"
mkdir "$T/upper" "$T/work" "$T/merged"
mount -t overlay corvit-overlay -o "lowerdir=/,upperdir=$T/upper,workdir=$T/work" "$T/merged"
for d in /proc /dev /sys "$CORVIT_ROOT"; do mount --rbind "$d" "$T/merged$d"; done
rm -rf "$T/merged/.flatpak-info" "$T/merged/.singularity.d"
`;

test('FLATPAK_INFO and APPTAINER find their marks at the root', { skip: mountSkip }, (t) => {
  const dir = tempDir(t, 'ctr-e2e');
  const env = { CORVIT_ROOT: root };
  if (!succeeds(privateMounts[0], [...privateMounts.slice(1), 'sh', '-c', `set -e\n${overlayRoot}`], { ...env, T: dir })) {
    t.skip('an overlay of / cannot be mounted here');
    return;
  }
  const enter = 'exec chroot "$T/merged" "$@"';
  asBoth(t, (unprivileged) => {
    const o = { wrap: privateMounts, env, dir };
    // chroot first, then the drop: the drop comes after `enter` execs.
    const marked = detect(['FLATPAK_INFO', 'APPTAINER'], {
      ...o,
      shell: `${overlayRoot}printf '[Application]\\nname=org.example.App\\n' > "$T/merged/.flatpak-info"\n`
        + `mkdir "$T/merged/.singularity.d"\n${enter}`,
      unprivileged,
    });
    found(marked, 'FLATPAK_INFO');
    found(marked, 'APPTAINER');
    const bare = detect(['FLATPAK_INFO', 'APPTAINER'], { ...o, shell: `${overlayRoot}${enter}`, unprivileged });
    notFound(bare, 'FLATPAK_INFO');
    notFound(bare, 'APPTAINER');
  });
});

// The whole answer, every technique, where the evidence of several runtimes
// meets: the container layer follows the stated order.
const catalogue = require('../../catalogue.json');
const containerIds = new Set(catalogue.brands.filter((b) => b.layer === 'container').map((b) => b.id));
const containers = (r) => r.layers.filter((l) => containerIds.has(l.id)).map((l) => l.id);

test('the order decides the container: Firejail\'s masks over /.dockerenv, Docker\'s mounts over a lying variable', { skip: mountSkip }, (t) => {
  const dir = tempDir(t, 'weigh-e2e');
  const env = { CORVIT_ROOT: root };
  if (!succeeds(privateMounts[0], [...privateMounts.slice(1), 'sh', '-c', `set -e\n${overlayRoot}`], { ...env, T: dir })) {
    t.skip('an overlay of / cannot be mounted here');
    return;
  }
  const marker = ': > "$T/merged/.dockerenv"\n';
  const enter = 'exec chroot "$T/merged" "$@"';
  const mask = 'mkdir -p "$T/merged/run/firejail/firejail.ro.dir"\n'
    + 'mount --bind -o ro "$T/merged/run/firejail/firejail.ro.dir" "$T/merged/sys/firmware"\n';
  const docker = `mkdir -p "$T/d/containers/${hex64}"\n: > "$T/d/containers/${hex64}/hostname"\n`
    + `mount --bind "$T/d/containers/${hex64}/hostname" "$T/merged/etc/hostname"\n`;
  const o = { wrap: privateMounts, env, dir };
  const firejail = detect(null, { ...o, env: { ...env, container: 'firejail' }, shell: `${overlayRoot}${marker}${mask}${enter}` });
  assert.deepStrictEqual(containers(firejail), ['firejail'], JSON.stringify(firejail.layers));
  const lying = detect(null, { ...o, env: { ...env, container: 'podman' }, shell: `${overlayRoot}${marker}${docker}${enter}` });
  assert.deepStrictEqual(containers(lying), ['docker'], JSON.stringify(lying.layers));
});

test('a root marker is stale in the machine\'s own namespaces, and names Docker in a new PID and UTS namespace', { skip: mountSkip }, (t) => {
  const dir = tempDir(t, 'weigh-e2e');
  const env = { CORVIT_ROOT: root };
  if (!succeeds(privateMounts[0], [...privateMounts.slice(1), 'sh', '-c', `set -e\n${overlayRoot}`], { ...env, T: dir })) {
    t.skip('an overlay of / cannot be mounted here');
    return;
  }
  const shell = `${overlayRoot}: > "$T/merged/.dockerenv"\nexec chroot "$T/merged" "$@"`;
  // As the machine is: the marker stands for how its root was made.
  const own = detect(null, { wrap: privateMounts, env, dir, shell });
  assert.deepStrictEqual(containers(own), [], JSON.stringify(own.layers));
  assert.ok(own.detectedTechniques.includes('DOCKERENV'));
  // In namespaces of its own, as a container's process is.
  const inOwn = detect(null, { wrap: apart, env, dir, shell });
  assert.deepStrictEqual(containers(inOwn), ['docker'], JSON.stringify(inOwn.layers));
});

test('a runtime\'s cgroup inside another\'s: the innermost is the container, the outer a layer below', { skip: mountSkip }, (t) => {
  const dir = tempDir(t, 'weigh-e2e');
  const nested = writeFile(dir, 'nested.cgroup',
    `9:name=systemd:/libpod_parent/libpod-${hex64}/docker/${'ab'.repeat(32)}\n0::/libpod_parent/libpod-${hex64}/docker/${'ab'.repeat(32)}\n`);
  if (!succeeds(privateMounts[0], [...privateMounts.slice(1), 'mount', '--bind', nested, '/proc/self/cgroup'])) {
    t.skip('a file cannot be bound over /proc/<pid>/cgroup here');
    return;
  }
  const r = detect(null, { wrap: privateMounts, binds: [[nested, '/proc/{pid}/cgroup']] });
  assert.deepStrictEqual(containers(r), ['docker', 'podman'], JSON.stringify(r.layers));
  assert.strictEqual(r.layers[0].containerId, 'ab'.repeat(32));
});
