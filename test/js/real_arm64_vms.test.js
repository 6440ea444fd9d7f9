'use strict';
// Real arm64 virtual machines: qemu-system-aarch64 (TCG) boots Debian's arm64
// kernel on Arm's `virt` board, once with the kernel started directly (a
// device tree, no firmware) and once through UEFI firmware (ACPI tables and
// SMBIOS, no device tree), with an initramfs holding the official arm64 node,
// this package with its aarch64 module, systemd-detect-virt and dmidecode
// (test/real/arm64/build.sh). The guest prints what info(), `corvit --vm`,
// `corvit --container` and systemd-detect-virt answer, as root and as uid
// 65534. Needs qemu-system-arm, qemu-efi-aarch64, busybox-static, cpio,
// g++-aarch64-linux-gnu and what `test/real/arm64/build.sh --fetch` caches;
// skips naming what is missing, and fails instead with CI=true.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { prepare, boot } = require('../real/qemu/boot.js');
const catalogue = require('../../catalogue.json');

// The techniques whose probes exist on x86-64 alone (CPUID, SIDT, MSR): on
// arm64 they must never be detected.
const X86_ONLY = catalogue.techniques.filter((t) => t.probe && !t.architectures.includes('arm64')).map((t) => t.name);

// Both boots: QEMU's fw_cfg device, which the qemu_fw_cfg driver binds
// (QEMU_FW_CFG); PCI devices of Red Hat's QEMU range (1b36:0008, the host
// bridge; DEVICES); systemd-detect-virt's "qemu" (SYSTEMD, SYSTEMD_NAME).
const COMMON = ['QEMU_FW_CFG', 'DEVICES', 'SYSTEMD', 'SYSTEMD_NAME'];
// SMBIOS from QEMU through EDK II: vendor "QEMU", "QEMU Virtual Machine",
// chassis type 1, the "virtual machine" bit; the kernel log's "DMI: QEMU ...".
const DMI = ['CVENDOR', 'CTYPE', 'QEMU_VIRTUAL_DMI', 'DMI_SCAN', 'DMIDECODE', 'SMBIOS_VM_BIT'];
const MACHINES = [
  // a device tree ("linux,dummy-virt"): no DMI, no ACPI tables
  { name: 'virt-dt', fire: COMMON, absent: [...DMI, 'FIRMWARE', 'BOOT_LOGO'] },
  // UEFI: ACPI tables with OEM "BOCHS " / table "BXPC" (FIRMWARE) and SMBIOS;
  // EDK II for Arm leaves no boot logo (no BGRT table)
  { name: 'virt-uefi', fire: [...COMMON, ...DMI, 'FIRMWARE', 'DMESG'], absent: ['BOOT_LOGO'] },
];
// What reads root-only files (raw ACPI tables and SMBIOS entries, dmidecode,
// the kernel log while dmesg_restrict is set) is absent for uid 65534.
const ROOT_ONLY = ['FIRMWARE', 'DMIDECODE', 'DMESG', 'SMBIOS_VM_BIT'];

const missing = prepare('arm64');
const ci = process.env.CI === 'true';

test('real arm64 virtual machines under QEMU', { skip: missing && !ci ? missing : false }, async (t) => {
  assert.strictEqual(missing, null, `CI=true and the arm64 real-machine tests cannot start: ${missing}`);
  assert.ok(X86_ONLY.includes('HYPERVISOR_BIT') && X86_ONLY.includes('SYSTEM_REGISTERS'), `x86-only: ${X86_ONLY}`);
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-real-arm64-'));
  // Each guest has two processors: both boot at once given four cores, one
  // after the other on two.
  const width = Math.max(1, Math.min(MACHINES.length, Math.floor((os.availableParallelism?.() ?? os.cpus().length) / 2)));
  const boots = {};
  const queue = [...MACHINES];
  await Promise.all(Array.from({ length: width }, async () => {
    for (let m; (m = queue.shift());) boots[m.name] = await boot(m.name, logDir);
  }));

  for (const m of MACHINES) {
    const b = boots[m.name];
    for (const a of b.attempts) {
      t.diagnostic(`${m.name}: boot ${a.seconds.toFixed(1)} s${a.timedOut ? ` (killed: ${a.timedOut}; last line "${a.lastLine}")` : ''}`);
    }
    await t.test(m.name, () => {
      assert.ok(b.result, `${m.name} printed no result (logs kept in ${logDir}): ${JSON.stringify(b.attempts)}`);
      assert.ok(!b.result.user.error, `the unprivileged run failed: ${b.result.user.error}`);
      for (const who of ['root', 'user']) {
        const r = b.result[who];
        t.diagnostic(`${m.name} ${who} (uid ${r.uid}, ${r.arch}): corvit ${r.info.brand} ${r.info.percentage} % ` +
          `[${r.info.detectedTechniques.join(' ')}]; --vm ${r.cliVm}, --container ${r.cliContainer}; ` +
          `systemd-detect-virt ${r.systemdDetectVirt}, --vm ${r.systemdDetectVirtVm}`);
        const where = `${m.name} as ${who}`;
        assert.strictEqual(r.uid, who === 'root' ? 0 : 65534);
        assert.strictEqual(r.arch, 'arm64', where);
        // TCG is QEMU without KVM: QEMU's brand and type, the VM layer "qemu", no container
        assert.deepStrictEqual(
          { isVM: r.info.isVM, brand: r.info.brand, type: r.info.type, percentage: r.info.percentage, layers: r.info.layers },
          { isVM: true, brand: 'QEMU', type: 'Emulator/Hypervisor (Type 2)', percentage: 100,
            layers: [{ id: 'qemu', brand: 'QEMU', type: 'Emulator/Hypervisor (Type 2)' }] }, where);
        assert.strictEqual(r.cliVm, 'qemu', where);
        assert.strictEqual(r.cliContainer, 'none', where);
        assert.strictEqual(r.systemdDetectVirt, 'qemu', where);
        const fired = new Set(r.info.detectedTechniques);
        const must = who === 'root' ? m.fire : m.fire.filter((x) => !ROOT_ONLY.includes(x));
        const mustNot = [...m.absent, ...X86_ONLY, ...(who === 'root' ? [] : ROOT_ONLY)];
        assert.deepStrictEqual(must.filter((x) => !fired.has(x)), [], `${where}: missing techniques`);
        assert.deepStrictEqual(mustNot.filter((x) => fired.has(x)), [], `${where}: techniques that must not fire`);
      }
    });
  }
  if (MACHINES.every((m) => boots[m.name].result)) fs.rmSync(logDir, { recursive: true, force: true });
});
