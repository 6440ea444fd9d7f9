'use strict';

// The DMI probes end to end, on the built module: a child node process runs
// in a private mount namespace where a tmpfs holding a chosen firmware
// identity covers the kernel's DMI directories, and reports what info()
// answers with only DMI_SCAN and CVENDOR enabled. Needs root, unshare(1) and
// a kernel that allows the mount; skips with the reason otherwise.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { coverDmi } = require('./staging');

const root = path.join(__dirname, '..', '..');

// Runs inside the new namespace. Where the kernel has DMI directories, only
// they are covered; on a machine without DMI, /sys/devices/virtual and
// /sys/class are covered and the directories made, laid out as the kernel
// does (class/dmi/id a link to devices/virtual/dmi/id).
const setup = `
set -u
${coverDmi}exec "$CORVIT_NODE" -e "$CORVIT_CHILD"
`;

// Writes the identity given in CORVIT_IDENTITY into both directories, then
// prints the answer of info() as JSON.
const child = `
const fs = require('fs');
const identity = JSON.parse(process.env.CORVIT_IDENTITY);
for (const dir of ['/sys/devices/virtual/dmi/id', '/sys/class/dmi/id']) {
  for (const [name, text] of Object.entries(identity)) fs.writeFileSync(dir + '/' + name, text);
}
require(process.env.CORVIT_ROOT)
  .info({ techniques: { only: ['DMI_SCAN', 'CVENDOR'] } })
  .then((r) => process.stdout.write(JSON.stringify(r)), (e) => { console.error(e); process.exit(3); });
`;

function runWithIdentity(identity) {
  return spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', setup], {
    encoding: 'utf8',
    timeout: 60000,
    env: {
      ...process.env,
      CORVIT_NODE: process.execPath,
      CORVIT_CHILD: child,
      CORVIT_ROOT: root,
      CORVIT_IDENTITY: JSON.stringify(identity),
    },
  });
}

function whyNot() {
  if (process.platform !== 'linux') return 'not Linux';
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'not running as root';
  const probe = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c',
    setup.replace(/exec .*\n/, 'exit 0\n')], { encoding: 'utf8', timeout: 30000 });
  if (probe.error) return `unshare cannot run (${probe.error.code})`;
  if (probe.status === 78) return `the mount was refused: ${probe.stderr.trim()}`;
  if (probe.status !== 0) return `unshare -m failed: ${probe.stderr.trim() || `exit ${probe.status}`}`;
  return null;
}

const reason = whyNot();
const skip = reason ? `cannot stage a DMI identity: ${reason}` : false;

const cases = [
  {
    what: 'a QEMU identity credits QEMU through both probes',
    identity: {
      sys_vendor: 'QEMU\n',
      bios_vendor: 'SeaBIOS\n',
      board_name: '\n',
      chassis_vendor: 'QEMU\n',
    },
    brand: 'QEMU',
    detected: ['CVENDOR', 'DMI_SCAN'],
    percentage: 99, // 65 + 50 points, below the verdict threshold
  },
  {
    what: 'a VirtualBox identity credits VirtualBox',
    identity: {
      sys_vendor: 'innotek GmbH\n',
      board_vendor: 'Oracle Corporation\n',
      chassis_vendor: 'Oracle Corporation\n',
    },
    brand: 'VirtualBox',
    detected: ['CVENDOR', 'DMI_SCAN'],
    percentage: 99,
  },
  {
    what: 'an Oracle server\'s identity is not VirtualBox',
    identity: {
      sys_vendor: 'Oracle Corporation\n',
      board_vendor: 'Oracle Corporation\n',
      chassis_vendor: 'Oracle Corporation\n',
    },
    brand: 'Unknown',
    detected: [],
    percentage: 0,
  },
  {
    what: 'a hardware identity is found by neither probe',
    identity: {
      sys_vendor: 'Dell Inc.\n',
      bios_vendor: 'Dell Inc.\n',
      board_name: '0H28RR\n',
      chassis_vendor: 'Dell Inc.\n',
    },
    brand: 'Unknown',
    detected: [],
    percentage: 0,
  },
];

for (const c of cases) {
  test(c.what, { skip }, () => {
    const r = runWithIdentity(c.identity);
    assert.ifError(r.error);
    assert.strictEqual(r.status, 0, r.stderr);
    const answer = JSON.parse(r.stdout);
    assert.strictEqual(answer.brand, c.brand);
    assert.deepStrictEqual(answer.detectedTechniques, c.detected);
    assert.strictEqual(answer.percentage, c.percentage);
    assert.strictEqual(answer.isVM, false);
  });
}
