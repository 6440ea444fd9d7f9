'use strict';
// What every QEMU guest of the real-machine tests must answer, whichever its
// architecture: boots the machines, then checks each one's result as a
// subtest, as root and as uid 65534.
const assert = require('node:assert');
const os = require('os');
const { boot } = require('./boot.js');

// What reads root-only files (raw ACPI tables and SMBIOS entries, dmidecode,
// the kernel log while dmesg_restrict is set) is absent for uid 65534.
const ROOT_ONLY = ['FIRMWARE', 'DMIDECODE', 'DMESG', 'SMBIOS_VM_BIT'];

// Each QEMU has its own disk and console: up to half the cores boot at once
// (a guest may have two processors), one after another on two cores.
async function bootAll(machines, logDir) {
  const width = Math.max(1, Math.min(machines.length, Math.floor((os.availableParallelism?.() ?? os.cpus().length) / 2)));
  const boots = {};
  const queue = [...machines];
  await Promise.all(Array.from({ length: width }, async () => {
    for (let m; (m = queue.shift());) boots[m.name] = await boot(m.name, logDir);
  }));
  return boots;
}

// machines: [{ name, fire, absent }]; arch: the guest's process.arch;
// neverFire: what must be absent everywhere. Returns the boots by name.
async function checkGuests(t, { machines, arch, neverFire = [], logDir }) {
  const boots = await bootAll(machines, logDir);
  for (const m of machines) {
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
        assert.strictEqual(r.arch, arch, where);
        // TCG is QEMU without KVM: QEMU's brand and type, the VM layer "qemu", no container
        assert.deepStrictEqual(
          { isVM: r.info.isVM, brand: r.info.brand, type: r.info.type, percentage: r.info.percentage, layers: r.info.layers },
          { isVM: true, brand: 'QEMU', type: 'Emulator/Hypervisor (Type 2)', percentage: 100,
            layers: [{ id: 'qemu', brand: 'QEMU', type: 'Emulator/Hypervisor (Type 2)', chain: ['qemu'] }] }, where);
        assert.strictEqual(r.cliVm, 'qemu', where);
        assert.strictEqual(r.cliContainer, 'none', where);
        assert.strictEqual(r.systemdDetectVirt, 'qemu', where);
        const fired = new Set(r.info.detectedTechniques);
        const must = who === 'root' ? m.fire : m.fire.filter((x) => !ROOT_ONLY.includes(x));
        const mustNot = [...m.absent, ...neverFire, ...(who === 'root' ? [] : ROOT_ONLY)];
        assert.deepStrictEqual(must.filter((x) => !fired.has(x)), [], `${where}: missing techniques`);
        assert.deepStrictEqual(mustNot.filter((x) => fired.has(x)), [], `${where}: techniques that must not fire`);
      }
    });
  }
  return boots;
}

module.exports = { checkGuests };
