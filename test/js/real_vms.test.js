'use strict';
// Real virtual machines: QEMU (TCG) boots a Debian kernel with an initramfs
// holding node and this package (test/real/qemu/), and the guest prints what
// info(), `corvit --vm`, `corvit --container` and systemd-detect-virt answer,
// as root and as uid 65534. Needs qemu-system-x86, ovmf, busybox-static,
// cpio and the kernel that `test/real/qemu/build.sh --fetch` caches; skips
// naming what is missing, and fails instead with CI=true.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { prepare, boot } = require('../real/qemu/boot.js');
const { checkGuests } = require('../real/qemu/check.js');

// What each machine shows, and so what must fire (README: the techniques).
// All: ACPI tables with OEM "BOCHS " / table "BXPC" (FIRMWARE, root only: it
// reads the tables), the fw_cfg device (QEMU_FW_CFG), systemd-detect-virt's
// "qemu" (SYSTEMD, SYSTEMD_NAME), the hypervisor bit and TCG's leaf
// 0x40000000 "TCGTCGTCGTCG" (HYPERVISOR_BIT, VMID, HYPERVISOR_STR).
const COMMON = ['FIRMWARE', 'QEMU_FW_CFG', 'SYSTEMD', 'SYSTEMD_NAME', 'HYPERVISOR_BIT', 'VMID', 'HYPERVISOR_STR'];
// SMBIOS from QEMU: vendor "QEMU", "Standard PC (...)", chassis type 1.
const DMI = ['CVENDOR', 'CTYPE', 'QEMU_VIRTUAL_DMI', 'DMI_SCAN', 'DMIDECODE', 'DMESG'];
const MACHINES = [
  // -M pc -cpu max: SeaBIOS, i440FX
  { name: 'pc-max', fire: [...COMMON, ...DMI], absent: ['BOOT_LOGO', 'SMBIOS_VM_BIT'] },
  // -M q35 -smp 2 with OVMF: its BGRT logo, and the SMBIOS "virtual machine" bit
  { name: 'q35-ovmf', fire: [...COMMON, ...DMI, 'BOOT_LOGO', 'SMBIOS_VM_BIT'], absent: [] },
  // -M microvm: no PCI, no DMI at all
  { name: 'microvm', fire: [...COMMON, 'DMESG'], absent: ['CVENDOR', 'CTYPE', 'QEMU_VIRTUAL_DMI', 'DMI_SCAN', 'DMIDECODE', 'BOOT_LOGO'] },
  // -M pc -cpu qemu64: the brand string "QEMU Virtual CPU version 2.5+"
  { name: 'pc-qemu64', fire: [...COMMON, ...DMI, 'CPU_BRAND'], absent: ['BOOT_LOGO', 'SMBIOS_VM_BIT'] },
];

const missing = prepare();
const ci = process.env.CI === 'true';

test('real virtual machines under QEMU', { skip: missing && !ci ? missing : false }, async (t) => {
  assert.strictEqual(missing, null, `CI=true and the real-machine tests cannot start: ${missing}`);
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-real-vms-'));
  const boots = await checkGuests(t, { machines: MACHINES, arch: 'x64', logDir });

  // No guest boots in 2 s under TCG: each attempt hits the time limit, QEMU is
  // killed, the boot is tried again once, and no QEMU is left.
  await t.test('a boot over its time limit is killed and tried again', async () => {
    const b = await boot('microvm', logDir, { timeoutSeconds: 2, retries: 1 });
    assert.strictEqual(b.result, null);
    assert.deepStrictEqual(b.attempts.map((a) => a.timedOut), ['time limit', 'time limit']);
    for (const a of b.attempts) assert.throws(() => process.kill(a.pid, 0), { code: 'ESRCH' });
  });
  if (MACHINES.every((m) => boots[m.name].result)) fs.rmSync(logDir, { recursive: true, force: true });
});
