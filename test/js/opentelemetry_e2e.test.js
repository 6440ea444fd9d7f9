'use strict';

// The OpenTelemetry detector end to end, with the real @opentelemetry/resources:
// detectResources with Corvit's detector on machines staged at the kernel's
// own paths in a private mount namespace (a cloud VM's DMI identity and guest
// device; the cgroups, mounts and files that Docker, Podman and a Kubernetes
// pod leave; a bare-metal server), as root and as uid 65534, beside the
// official container detector in the same process. Nothing is written to the
// machine's own paths. Needs root, unshare(1) and mounts that the kernel
// allows; skips with the reason otherwise.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { coverDmi, coverDev } = require('./staging');
const { tempDir } = require('./e2e');

const root = path.join(__dirname, '..', '..');
const id = 'ac5ec36736c6fb4143b02c8a75951f5cb1f4cca99db38d7d790b29a59c41f921';
const only = ['DMI_VENDOR', 'DMI_SCAN', 'CONFIDENTIAL_DEVICE', 'CGROUP', 'CGROUP_RUNTIME', 'MOUNTINFO_RUNTIME',
  'CONTAINERENV', 'KUBERNETES'];

// The namespace: DMI, /dev, /run and the staging folder $T covered by
// tmpfs; then the stage script, as root.
const setup = `
set -u
${coverDmi}${coverDev}mount -t tmpfs -o mode=0755 corvit-run /run || exit 78
mount -t tmpfs -o mode=0755 corvit-files "$T" || exit 78
exec "$CORVIT_NODE" -e "$CORVIT_STAGE"
`;

// Writes the identity and the files, makes the binds (the cgroup file over
// pid 1's too), then asks the two views, each in a process of its own, as
// the engine keeps its outcomes per process.
const stage = `
const fs = require('fs');
const path = require('path');
const { execFileSync, spawnSync } = require('child_process');
const c = JSON.parse(process.env.CORVIT_CASE);
for (const dir of ['/sys/devices/virtual/dmi/id', '/sys/class/dmi/id']) {
  for (const [name, text] of Object.entries(c.identity)) fs.writeFileSync(dir + '/' + name, text);
}
for (const [file, text] of Object.entries(c.files)) {
  const p = file.replace('$T', process.env.T);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, text, { mode: 0o644 });
}
const cgroup = process.env.T + '/cgroup';
fs.writeFileSync(cgroup, c.cgroup, { mode: 0o644 });
for (const [from, to] of [...c.binds, ['$T/cgroup', '/proc/1/cgroup']]) {
  execFileSync('mount', ['--bind', from.replace('$T', process.env.T), to]);
}
const answers = {};
for (const uid of [0, 65534]) {
  const r = spawnSync(process.execPath, ['-e', process.env.CORVIT_VIEW], {
    encoding: 'utf8', timeout: 60000, cwd: '/', env: { ...process.env, ...c.env, CORVIT_UID: String(uid) },
  });
  if (r.status !== 0) { console.error(uid, r.error || r.stderr); process.exit(4); }
  answers[uid] = JSON.parse(r.stdout);
}
process.stdout.write(JSON.stringify(answers));
`;

// One view: its own cgroup file bound, then the uid taken, then both
// detectors through detectResources.
const view = `
const { execFileSync } = require('child_process');
execFileSync('mount', ['--bind', process.env.T + '/cgroup', '/proc/' + process.pid + '/cgroup']);
const uid = Number(process.env.CORVIT_UID);
if (uid !== 0) { process.setgroups([]); process.setgid(uid); process.setuid(uid); }
const from = (name) => require(require.resolve(name, { paths: [process.env.CORVIT_ROOT] }));
const { detectResources } = from('@opentelemetry/resources');
const { containerDetector } = from('@opentelemetry/resource-detector-container');
const { CorvitDetector } = require(process.env.CORVIT_ROOT + '/opentelemetry');
const corvit = detectResources({ detectors: [new CorvitDetector({ techniques: { only: JSON.parse(process.env.CORVIT_ONLY) } })] });
const official = detectResources({ detectors: [containerDetector] });
Promise.all([corvit.waitForAsyncAttributes(), official.waitForAsyncAttributes()]).then(() => {
  process.stdout.write(JSON.stringify({ uid: process.getuid(), corvit: corvit.attributes, official: official.attributes }));
});
`;

function run(dir, c) {
  return spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', setup], {
    encoding: 'utf8',
    timeout: 120000,
    env: {
      ...process.env, T: dir, CORVIT_NODE: process.execPath, CORVIT_STAGE: stage, CORVIT_VIEW: view,
      CORVIT_ROOT: root, CORVIT_ONLY: JSON.stringify(only), CORVIT_DEVICES: c.devices.join(' '),
      CORVIT_CASE: JSON.stringify(c),
    },
  });
}

function whyNot() {
  if (process.platform !== 'linux') return 'not Linux';
  if (process.getuid() !== 0) return 'not running as root';
  const probe = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c',
    setup.replace(/exec .*\n/, 'exit 0\n')], { encoding: 'utf8', timeout: 30000, env: { ...process.env, T: '/mnt', CORVIT_DEVICES: '' } });
  if (probe.error) return `unshare cannot run (${probe.error.code})`;
  if (probe.status !== 0) return `a mount was refused: ${probe.stderr.trim() || `exit ${probe.status}`}`;
  // The unprivileged view loads the module from this checkout.
  const drop = spawnSync('setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e',
    `require(${JSON.stringify(root)})`], { timeout: 30000 });
  if (drop.status !== 0) return 'uid 65534 cannot load the module from this checkout';
  return null;
}

const reason = whyNot();
const skip = reason ? `cannot stage the machines: ${reason}` : false;

// A host's own cgroup, with no container in it.
const hostCgroup = '0::/user.slice/user-1000.slice/session-2.scope\n';
// Docker's files of /etc, from its data root.
const dockerEtc = Object.fromEntries(['hostname', 'hosts', 'resolv.conf']
  .map((f) => [`$T/var/lib/docker/containers/${id}/${f}`, 'x\n']));

const cases = [
  {
    what: 'a cloud VM: Azure, confidential with SEV-SNP',
    identity: { sys_vendor: 'Microsoft Corporation\n', product_name: 'Virtual Machine\n', chassis_asset_tag: '7783-7084-3265-9085-8269-3286-77\n' },
    devices: ['sev-guest'], cgroup: hostCgroup, files: {}, binds: [], env: {},
    attributes: {
      'cloud.provider': 'azure', 'cloud.platform': 'azure.vm',
      'corvit.layers': ['azure-hyperv', 'amd-sev-snp'], 'corvit.chains': ['azure-hyperv/hyperv', 'amd-sev-snp'],
    },
  },
  {
    what: 'Docker on a Hetzner cloud VM, cgroup v1',
    identity: { sys_vendor: 'Hetzner\n', product_name: 'vServer\n' },
    devices: [],
    cgroup: ['12:memory', '11:pids', '1:name=systemd', '0:'].map((h) => `${h}:/docker/${id}\n`).join(''),
    files: dockerEtc,
    binds: Object.keys(dockerEtc).map((f) => [f, `/etc/${path.basename(f)}`]),
    env: {},
    attributes: {
      'cloud.provider': 'hetzner', 'cloud.platform': 'hetzner.cloud_server',
      'container.runtime.name': 'docker', 'container.id': id,
      'corvit.layers': ['docker', 'hetzner'], 'corvit.chains': ['docker', 'hetzner/kvm'],
    },
  },
  {
    what: 'Podman, rootful with cgroupfs',
    identity: {}, devices: [],
    cgroup: `1:name=systemd:/libpod_parent/libpod-${id}\n0::/libpod_parent/libpod-${id}\n`,
    files: {
      '/run/.containerenv': `engine="podman-4.3.1"\nname="web"\nid="${id}"\nimage="docker.io/library/node:20"\nrootless=0\n`,
      [`$T/var/lib/containers/storage/overlay-containers/${id}/userdata/hostname`]: 'web\n',
    },
    binds: [[`$T/var/lib/containers/storage/overlay-containers/${id}/userdata/hostname`, '/etc/hostname']],
    env: {},
    attributes: { 'container.runtime.name': 'podman', 'container.id': id, 'corvit.layers': ['podman'], 'corvit.chains': ['podman'] },
  },
  {
    what: 'a Kubernetes pod (containerd, the systemd cgroup driver) on Google Compute Engine',
    identity: { sys_vendor: 'Google\n', product_name: 'Google Compute Engine\n', board_name: 'Google Compute Engine\n' },
    devices: [],
    cgroup: ['4:memory', '1:name=systemd', '0:'].map((h) => `${h}:/kubepods.slice/kubepods-besteffort.slice/`
      + `kubepods-besteffort-pod0f0e0d0c_0b0a_4908_9706_050403020100.slice/cri-containerd-${id}.scope\n`).join(''),
    files: { '$T/var/lib/kubelet/pods/0f0e0d0c-0b0a-4908-9706-050403020100/etc-hosts': '127.0.0.1 localhost\n' },
    binds: [['$T/var/lib/kubelet/pods/0f0e0d0c-0b0a-4908-9706-050403020100/etc-hosts', '/etc/hosts']],
    env: { KUBERNETES_SERVICE_HOST: '10.96.0.1' },
    attributes: {
      'cloud.provider': 'gcp', 'cloud.platform': 'gcp_compute_engine',
      'container.runtime.name': 'containerd', 'container.id': id, 'corvit.orchestrator': 'kubernetes',
      'corvit.layers': ['kubernetes-containerd', 'gce'], 'corvit.chains': ['kubernetes-containerd/containerd', 'gce/kvm'],
    },
  },
  {
    what: 'a bare-metal server',
    identity: { sys_vendor: 'Dell Inc.\n', product_name: 'PowerEdge R650\n', bios_vendor: 'Dell Inc.\n' },
    devices: [], cgroup: hostCgroup, files: {}, binds: [], env: {},
    attributes: { 'corvit.layers': [], 'corvit.chains': [] },
  },
];

for (const c of cases) {
  test(c.what, { skip }, (t) => {
    const r = run(tempDir(t, 'otel-e2e'), c);
    assert.ifError(r.error);
    assert.strictEqual(r.status, 0, r.stderr);
    for (const [uid, v] of Object.entries(JSON.parse(r.stdout))) {
      assert.strictEqual(v.uid, Number(uid));
      assert.deepStrictEqual(v.corvit, c.attributes, `uid ${uid}`);
      // The official container detector reads the same staged files.
      assert.strictEqual(v.official['container.id'], c.attributes['container.id'], `uid ${uid}: ${JSON.stringify(v.official)}`);
    }
  });
}
