'use strict';
// Real machines in the shape users run them, under QEMU (TCG), from what
// test/real/debian/build.sh makes of Debian's packages:
// - a container in a VM: a Debian guest booted from its disk with systemd as
//   PID 1 on the unified cgroup hierarchy; the probe runs on the guest as
//   root and as an ordinary user (in that user's systemd instance), and in
//   containers of Podman with crun (rootful, and rootless as that user) and
//   of Docker, as root and as uid 65534 inside;
// - a VM booted from a container image: the guest exports a Docker
//   container of the image (its root holds /.dockerenv) and a Podman one
//   (/run/.containerenv), and each export boots as a VM's root, the probe
//   running as root and as uid 65534. No container surrounds that process:
//   the marker only says how the root was made.
// Needs root, qemu-system-x86 and what `test/real/debian/build.sh --fetch`
// caches; skips naming what is missing, and fails instead with CI=true.
const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { bootGuest } = require('../real/qemu/boot.js');
const guests = require('../real/debian/guests.js');

// the runs of the Debian guest: the uid each runs as, and its layers, innermost first
const GUEST_RUNS = {
  'guest-root': { uid: 0, layers: ['qemu'] },
  'guest-user': { uid: 1000, layers: ['qemu'] },
  'podman-root': { uid: 0, layers: ['podman', 'qemu'] },
  'podman-u65534': { uid: 65534, layers: ['podman', 'qemu'] },
  'docker-root': { uid: 0, layers: ['docker', 'qemu'] },
  'docker-u65534': { uid: 65534, layers: ['docker', 'qemu'] },
  // root of the user namespace that rootless Podman makes for the ordinary user
  'podman-rootless': { uid: 0, layers: ['podman', 'qemu'] },
  'podman-rootless-u65534': { uid: 65534, layers: ['podman', 'qemu'] },
};
// the VMs booted from an export: the export disk and the marker on its root
const EXPORTED = [
  { name: 'vm-from-docker-export', disk: 'export-docker', marker: '/.dockerenv' },
  { name: 'vm-from-podman-export', disk: 'export-podman', marker: '/run/.containerenv' },
];
const VM_RUNS = { 'vm-root': 0, 'vm-u65534': 65534 };

const missing = guests.prepare();
const ci = process.env.CI === 'true';

const show = (t, name, run) => {
  const x = run && run.result;
  t.diagnostic(`${name} (${run ? `${run.seconds} s, exit ${run.exit}` : 'not run'}): ${!x ? 'no result' :
    `uid ${x.uid}, layers ${x.info.layers.map((l) => l.id).join(' > ') || 'none'}, --container ${x.cliContainer}, ` +
    `--vm ${x.cliVm}; systemd-detect-virt ${x.systemdDetectVirt}, --container ${x.systemdDetectVirtContainer}, ` +
    `--vm ${x.systemdDetectVirtVm}`}`);
};
const bootTimes = (t, name, b) => {
  for (const a of b.attempts) {
    t.diagnostic(`${name}: boot ${a.seconds.toFixed(1)} s${a.timedOut ? ` (killed: ${a.timedOut}; last line "${a.lastLine}")` : ''}` +
      `${b.result && a === b.attempts.at(-1) ? `, the checks started ${b.result.up} s after the kernel` : ''}`);
  }
};
const resultOf = (name, run) => {
  assert.ok(run && run.result, `${name}: no result (exit ${run && run.exit}):\n${run ? run.output.slice(-2000) : ''}`);
  return run.result;
};

test('real Debian guests under QEMU: containers in a VM with systemd, VMs booted from container exports',
  { skip: missing && !ci ? missing : false }, async (t) => {
    assert.strictEqual(missing, null, `CI=true and the Debian guests cannot start: ${missing}`);
    const logDir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-real-debian-'));
    let ok = true;  // the logs are kept when a check fails
    const checked = (name, fn) => t.test(name, async () => {
      try { await fn(); } catch (e) { ok = false; throw e; }
    });

    const debian = await bootGuest('debian', () => guests.debianSpec(logDir), logDir,
      { timeoutSeconds: 900, stallSeconds: 120, retries: 1, memory: 2048 });
    bootTimes(t, 'debian', debian);
    await checked('the Debian guest printed its runs', () => {
      assert.ok(debian.result, `no result (logs kept in ${logDir}): ${JSON.stringify(debian.attempts)}`);
    });
    const runs = debian.result ? debian.result.runs : {};
    for (const [name, want] of Object.entries(GUEST_RUNS)) {
      show(t, name, runs[name]);
      await checked(name, () => {
        const x = resultOf(name, runs[name]);
        assert.strictEqual(x.uid, want.uid, name);
        assert.strictEqual(x.info.isVM, true, name);
        assert.deepStrictEqual(x.info.layers.map((l) => l.id), want.layers, name);
        assert.strictEqual(x.cliContainer, want.layers.length > 1 ? want.layers[0] : 'none', name);
        assert.strictEqual(x.cliVm, 'qemu', name);
      });
    }

    // the VMs from the exports, side by side where there are four cores or more
    const exported = debian.result ? debian.result.exported : {};
    const boots = {};
    const bootExport = async (e) => {
      if (exported[e.disk] !== 0) return;
      const img = path.join(logDir, `${e.name}.img`);
      guests.exportedDisk(path.join(logDir, `${e.disk}.raw`), img);
      boots[e.name] = await bootGuest(e.name, () => guests.exportedSpec(img), logDir,
        { timeoutSeconds: 300, stallSeconds: 60, retries: 2 });
      fs.rmSync(img, { force: true });
    };
    if ((os.availableParallelism?.() ?? os.cpus().length) >= 4) await Promise.all(EXPORTED.map(bootExport));
    else for (const e of EXPORTED) await bootExport(e);
    for (const e of guests.EXPORTS) fs.rmSync(path.join(logDir, `${e}.raw`), { force: true });

    for (const e of EXPORTED) {
      const b = boots[e.name];
      if (b) bootTimes(t, e.name, b);
      const vmRuns = b && b.result ? b.result.runs : {};
      for (const [run, uid] of Object.entries(VM_RUNS)) {
        const name = `${e.name} ${run}`;
        show(t, name, vmRuns[run]);
        // what makes the shape: the marker, and the machine's own init and namespaces
        await checked(`${name}: ${e.marker} on the root, the machine's own init and namespaces, --vm qemu`, () => {
          assert.strictEqual(exported[e.disk], 0, `the guest did not export onto ${e.disk}`);
          assert.ok(b && b.result, `${e.name} printed no result (logs kept in ${logDir}): ${JSON.stringify(b && b.attempts)}`);
          const x = resultOf(name, vmRuns[run]);
          const f = vmRuns[run].facts;
          assert.strictEqual(x.uid, uid, name);
          assert.ok(e.marker in f.markers, `${name}: ${e.marker} is missing`);
          assert.deepStrictEqual([f.initComm, f.pid2Comm, f.ns.pid, f.ns.uts, f.ns.ipc],
            ['init', 'kthreadd', 'pid:[4026531836]', 'uts:[4026531838]', 'ipc:[4026531839]'], name);
          assert.strictEqual(x.info.isVM, true, name);
          assert.strictEqual(x.cliVm, 'qemu', name);
        });
        await checked(`${name}: QEMU alone, ${e.marker} listed as stale`, () => {
          const x = resultOf(name, vmRuns[run]);
          assert.deepStrictEqual(x.info.layers.map((l) => l.id), ['qemu'], name);
          assert.strictEqual(x.cliContainer, 'none', name);
          // every record that read the marker is there, and weighs nothing
          const marker = (x.info.evidence || []).filter((r) => r.source === e.marker);
          assert.ok(marker.length > 0, `${name}: no evidence record reads ${e.marker}`);
          assert.deepStrictEqual(marker.map((r) => [r.technique, r.weight]), marker.map((r) => [r.technique, 'stale']), name);
        });
      }
    }
    if (ok) fs.rmSync(logDir, { recursive: true, force: true });
  });
