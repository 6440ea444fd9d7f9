'use strict';

// DMI_VENDOR and CONFIDENTIAL_DEVICE end to end, on the built module, as root
// and as an ordinary user. In a private mount namespace a tmpfs holding a
// chosen DMI identity covers the kernel's DMI directories, and a tmpfs covers
// /dev, holding the usual character devices (bound from the real ones) and
// the chosen guest devices; a node process there writes the identity and
// runs info() once as root and once as uid 65534. Nothing is written outside
// the namespace's own mounts. Needs root, unshare(1), setpriv(1) and a kernel
// that allows the mounts; skips with the reason otherwise.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { coverDmi, coverDev } = require('./staging');

const root = path.join(__dirname, '..', '..');

// The DMI directories and /dev covered (staging.js).
const setup = `
set -u
${coverDmi}${coverDev}exec "$CORVIT_NODE" -e "$CORVIT_STAGE"
`;

// Writes the identity into both DMI directories, then prints the answers of
// the two views as JSON.
const stage = `
const fs = require('fs');
const { spawnSync } = require('child_process');
const identity = JSON.parse(process.env.CORVIT_IDENTITY);
for (const dir of ['/sys/devices/virtual/dmi/id', '/sys/class/dmi/id']) {
  for (const [name, text] of Object.entries(identity)) fs.writeFileSync(dir + '/' + name, text);
}
const ask = 'require(process.env.CORVIT_ROOT)' +
  ".info({ techniques: { only: ['DMI_VENDOR', 'CONFIDENTIAL_DEVICE'] } })" +
  '.then((r) => process.stdout.write(JSON.stringify(r)), (e) => { console.error(e); process.exit(3); })';
const views = {
  root: [process.execPath, ['-e', ask]],
  user: ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e', ask]],
};
const answers = {};
for (const [who, [command, args]] of Object.entries(views)) {
  const r = spawnSync(command, args, { encoding: 'utf8', timeout: 60000, cwd: '/' });
  if (r.status !== 0) { console.error(who, r.error || r.stderr); process.exit(4); }
  answers[who] = JSON.parse(r.stdout);
}
process.stdout.write(JSON.stringify(answers));
`;

function run(identity, devices) {
  return spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', setup], {
    encoding: 'utf8',
    timeout: 120000,
    env: {
      ...process.env,
      CORVIT_NODE: process.execPath,
      CORVIT_STAGE: stage,
      CORVIT_ROOT: root,
      CORVIT_IDENTITY: JSON.stringify(identity),
      CORVIT_DEVICES: devices.join(' '),
    },
  });
}

function whyNot() {
  if (process.platform !== 'linux') return 'not Linux';
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'not running as root';
  if (!fs.existsSync('/usr/bin/setpriv')) return 'no setpriv to run as an ordinary user';
  const probe = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c',
    setup.replace(/exec .*\n/, 'exit 0\n')], { encoding: 'utf8', timeout: 30000, env: { ...process.env, CORVIT_DEVICES: '' } });
  if (probe.error) return `unshare cannot run (${probe.error.code})`;
  if (probe.status === 78) return `a mount was refused: ${probe.stderr.trim()}`;
  if (probe.status !== 0) return `unshare -m failed: ${probe.stderr.trim() || `exit ${probe.status}`}`;
  return null;
}

const reason = whyNot();
const skip = reason ? `cannot stage a DMI identity and guest devices: ${reason}` : false;

const cases = [
  {
    what: 'an Alibaba Cloud identity is Alibaba Cloud ECS, below the verdict alone',
    identity: { sys_vendor: 'Alibaba Cloud\n', product_name: 'Alibaba Cloud ECS\n' },
    devices: [],
    brand: 'Alibaba Cloud ECS', detected: ['DMI_VENDOR'], percentage: 99, layers: [],
  },
  {
    what: 'a Xen HVM identity is Xen',
    identity: { sys_vendor: 'Xen\n', product_name: 'HVM domU\n', bios_vendor: 'Xen\n' },
    devices: [],
    brand: 'Xen HVM', detected: ['DMI_VENDOR'], percentage: 99, layers: [],
  },
  {
    what: 'a Surface laptop is nothing',
    identity: { sys_vendor: 'Microsoft Corporation\n', product_name: 'Surface Laptop 3\n', bios_vendor: 'Microsoft Corporation\n' },
    devices: [],
    brand: 'Unknown', detected: [], percentage: 0, layers: [],
  },
  {
    what: '/dev/sev-guest is an AMD SEV-SNP guest',
    identity: {},
    devices: ['sev-guest'],
    brand: 'AMD SEV-SNP', detected: ['CONFIDENTIAL_DEVICE'], percentage: 99, layers: [],
  },
  {
    what: '/dev/tdx_guest is an Intel TDX guest',
    identity: {},
    devices: ['tdx_guest'],
    brand: 'Intel TDX', detected: ['CONFIDENTIAL_DEVICE'], percentage: 99, layers: [],
  },
  {
    what: 'a Hetzner identity and /dev/sev-guest together reach the verdict: the cloud and its encryption',
    identity: { sys_vendor: 'Hetzner\n', product_name: 'vServer\n' },
    devices: ['sev-guest'],
    detected: ['DMI_VENDOR', 'CONFIDENTIAL_DEVICE'], percentage: 100, layers: ['hetzner', 'amd-sev-snp'],
  },
];

for (const c of cases) {
  test(c.what, { skip }, () => {
    const r = run(c.identity, c.devices);
    assert.ifError(r.error);
    assert.strictEqual(r.status, 0, r.stderr);
    const answers = JSON.parse(r.stdout);
    for (const who of ['root', 'user']) {
      const a = answers[who];
      if (c.brand) assert.strictEqual(a.brand, c.brand, who);
      assert.deepStrictEqual(a.detectedTechniques, c.detected, who);
      assert.strictEqual(a.percentage, c.percentage, who);
      assert.strictEqual(a.isVM, c.percentage === 100, who);
      assert.deepStrictEqual(a.layers.map((l) => l.id), c.layers, who);
    }
  });
}
