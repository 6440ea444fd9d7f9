'use strict';

// On a real KVM guest the processor itself gives the guest away: the
// hypervisor-present bit and the KVM vendor text of the hypervisor leaves.
// Elsewhere the test skips.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');

function kvmGuestOrWhyNot() {
  let cpuinfo;
  try {
    cpuinfo = fs.readFileSync('/proc/cpuinfo', 'utf8');
  } catch (e) {
    return `cannot read /proc/cpuinfo (${e.code})`;
  }
  const flags = cpuinfo.split('\n').find((l) => l.startsWith('flags'));
  if (!flags || !flags.split(/\s+/).includes('hypervisor')) {
    return 'the processor shows no "hypervisor" flag: not a guest';
  }
  const r = spawnSync('systemd-detect-virt', ['--vm'], { encoding: 'utf8', timeout: 10000 });
  if (r.error) return `systemd-detect-virt cannot run (${r.error.code}), so the hypervisor is unknown`;
  const vm = (r.stdout || '').trim();
  if (vm !== 'kvm') return `systemd-detect-virt --vm says "${vm || 'none'}", not kvm`;
  return null;
}

const whyNot = kvmGuestOrWhyNot();

test('a KVM guest is a VM found by HYPERVISOR_BIT and VMID', { skip: whyNot ? `not a KVM guest: ${whyNot}` : false },
  async () => {
    const r = await require('../..').info();
    assert.strictEqual(r.isVM, true);
    assert.strictEqual(r.percentage, 100);
    assert.ok(r.detectedTechniques.includes('HYPERVISOR_BIT'), r.detectedTechniques.join(', '));
    assert.ok(r.detectedTechniques.includes('VMID'), r.detectedTechniques.join(', '));
  });

test('the CPUID probes alone reach the verdict on a KVM guest',
  { skip: whyNot ? `not a KVM guest: ${whyNot}` : false },
  async () => {
    const r = await require('../..').info({ techniques: { only: ['HYPERVISOR_BIT', 'VMID'] } });
    assert.strictEqual(r.isVM, true);
    assert.deepStrictEqual(r.detectedTechniques, ['HYPERVISOR_BIT', 'VMID']);
    assert.match(r.brand, /KVM/);
  });

// The layers of this machine, a KVM guest and (where /.dockerenv says so) a
// Docker container on it: the same for root and for an ordinary user.
test('the layers name the container and KVM, as root and as an ordinary user',
  { skip: whyNot ? `not a KVM guest: ${whyNot}` : false },
  () => {
    const root = require('node:path').join(__dirname, '..', '..');
    const script = `require(${JSON.stringify(root)}).info().then((r) => process.stdout.write(JSON.stringify(r.layers)))`;
    const views = [[process.execPath, '-e', script]];
    if (process.getuid() === 0 && fs.existsSync('/usr/bin/setpriv')) {
      views.push(['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e', script]);
    }
    const expected = [...(fs.existsSync('/.dockerenv') ? ['docker'] : []), 'kvm'];
    for (const [command, ...args] of views) {
      const r = spawnSync(command, args, { encoding: 'utf8', timeout: 60000, cwd: '/' });
      assert.strictEqual(r.status, 0, r.stderr);
      assert.deepStrictEqual(JSON.parse(r.stdout).map((l) => l.id), expected, command);
    }
  });
