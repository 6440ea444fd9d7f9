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
const { prepare } = require('../real/qemu/boot.js');
const { checkGuests } = require('../real/qemu/check.js');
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

const missing = prepare('arm64');
const ci = process.env.CI === 'true';

test('real arm64 virtual machines under QEMU', { skip: missing && !ci ? missing : false }, async (t) => {
  assert.strictEqual(missing, null, `CI=true and the arm64 real-machine tests cannot start: ${missing}`);
  assert.ok(X86_ONLY.includes('HYPERVISOR_BIT') && X86_ONLY.includes('SYSTEM_REGISTERS'), `x86-only: ${X86_ONLY}`);
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-real-arm64-'));
  const boots = await checkGuests(t, { machines: MACHINES, arch: 'arm64', neverFire: X86_ONLY, logDir });
  if (MACHINES.every((m) => boots[m.name].result)) fs.rmSync(logDir, { recursive: true, force: true });
});
