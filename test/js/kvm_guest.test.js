'use strict';

// On a real KVM guest the processor itself gives the guest away: the
// hypervisor-present bit and the KVM vendor text of the hypervisor leaves.
// Elsewhere the test skips.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');

function kvmGuestOrWhyNot() {
  if (process.arch !== 'x64') return `the CPUID techniques run on x64 alone, and this node is ${process.arch}`;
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

// The KVM-based monitor that the OEM identifier of the ACPI tables names
// (bytes 10 to 15 of a table's header), or 'kvm' when none does or the tables
// do not read: they are root's alone on a usual system.
function vmmOfTheAcpiTables() {
  const dir = '/sys/firmware/acpi/tables';
  const monitors = { FIRECK: 'firecracker', CLOUDH: 'cloud-hypervisor' };
  let names = [];
  try {
    names = fs.readdirSync(dir);
  } catch {
    return 'kvm';
  }
  for (const name of names) {
    try {
      const header = Buffer.alloc(16);
      const fd = fs.openSync(`${dir}/${name}`, 'r');
      try {
        if (fs.readSync(fd, header, 0, 16, 0) < 16) continue;
      } finally {
        fs.closeSync(fd);
      }
      const monitor = monitors[header.toString('latin1', 10, 16)];
      if (monitor) return monitor;
    } catch {
      // a directory, or a table that does not read
    }
  }
  return 'kvm';
}

// The layers of this machine, a KVM guest and (where /.dockerenv says so) a
// Docker container on it. Root also reads the ACPI tables, which may name the
// KVM-based monitor (Firecracker, Cloud Hypervisor); an ordinary user sees KVM.
test('the layers name the container and KVM (or the monitor the ACPI tables name, for root)',
  { skip: whyNot ? `not a KVM guest: ${whyNot}` : false },
  () => {
    const root = require('node:path').join(__dirname, '..', '..');
    const script = `require(${JSON.stringify(root)}).info().then((r) => process.stdout.write(JSON.stringify(r.layers)))`;
    // A marker on a root made from a container image, in the machine's own
    // namespaces (this machine's, booted so), names no container.
    const initial = { pid: 4026531836, uts: 4026531838, ipc: 4026531839 };
    const ownNamespaces = Object.entries(initial).every(([ns, n]) => fs.readlinkSync(`/proc/self/ns/${ns}`) === `${ns}:[${n}]`)
      && fs.readFileSync('/proc/2/comm', 'utf8').trim() === 'kthreadd';
    const container = fs.existsSync('/.dockerenv') && !ownNamespaces ? ['docker'] : [];
    const asRoot = process.getuid() === 0;
    const views = [[[process.execPath, '-e', script], [...container, asRoot ? vmmOfTheAcpiTables() : 'kvm']]];
    if (asRoot && fs.existsSync('/usr/bin/setpriv')) {
      views.push([['setpriv', '--reuid=65534', '--regid=65534', '--clear-groups', process.execPath, '-e', script],
        [...container, 'kvm']]);
    }
    for (const [[command, ...args], expected] of views) {
      const r = spawnSync(command, args, { encoding: 'utf8', timeout: 60000, cwd: '/' });
      assert.strictEqual(r.status, 0, r.stderr);
      assert.deepStrictEqual(JSON.parse(r.stdout).map((l) => l.id), expected, command);
    }
  });
