'use strict';
// Real container runtimes and sandboxes: test/real/runtimes/run.sh runs
// probe.js in Docker (a dockerd started for the test; also sharing the
// machine's PID, UTS and IPC namespaces, and given `-e container=podman`),
// Podman (rootful and rootless), containerd on its own through ctr,
// systemd-nspawn, LXC, bubblewrap, Firejail and Flatpak (a local runtime and
// app), as root and unprivileged, and on the machine itself; the test checks
// the container layer's id and brand, `corvit --container`, that the VM
// layer below is the machine's own, and in Docker and Podman that Corvit's
// OpenTelemetry detector gives the container.id that the official container
// detector gives. Needs root and the runtimes (Debian packages docker.io,
// podman, runc, containerd, systemd-container, lxc,
// bubblewrap, firejail, flatpak, uidmap); skips naming what is missing, and
// fails instead with CI=true.
const test = require('node:test');
const assert = require('node:assert');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const SCRIPT = path.join(__dirname, '../real/runtimes/run.sh');
// runtime (as missing.tsv names it) -> its runs (the names run.sh gives) with
// the uid each runs as, and the layer it must show; `name` titles a variant,
// `todo` says why today's engine misses it
const RUNTIMES = [
  { runtime: 'docker', id: 'docker', brand: 'Docker', runs: { 'docker-root': 0, 'docker-u65534': 65534 }, sameContainerId: true },
  // Docker's bind mounts and cgroup path are there, whatever the namespaces shared
  { runtime: 'docker', name: 'docker --pid=host --uts=host --ipc=host', id: 'docker', brand: 'Docker',
    runs: { 'docker-hostns-root': 0, 'docker-hostns-u65534': 65534 } },
  // a variable names Podman; Docker's own marks outweigh it
  { runtime: 'docker', name: 'docker -e container=podman', id: 'docker', brand: 'Docker',
    runs: { 'docker-envpodman-root': 0, 'docker-envpodman-u65534': 65534 } },
  { runtime: 'podman', id: 'podman', brand: 'Podman', runs: { 'podman-root': 0, 'podman-u65534': 65534, 'podman-rootless': 0 },
    sameContainerId: true },
  // ctr sets no variable and binds no file: the root's overlay names
  // containerd's snapshot folders (its cgroup path, /<ctr namespace>/<container id>, names nothing)
  { runtime: 'containerd', id: 'containerd', brand: 'Containerd', runs: { 'ctr-root': 0, 'ctr-u65534': 65534 } },
  { runtime: 'systemd-nspawn', id: 'systemd-nspawn', brand: 'systemd-nspawn', runs: { 'nspawn-root': 0, 'nspawn-u65534': 65534 } },
  { runtime: 'lxc', id: 'lxc', brand: 'LXC', runs: { 'lxc-root': 0, 'lxc-u65534': 65534 } },
  { runtime: 'bubblewrap', id: 'bubblewrap', brand: 'Bubblewrap', runs: { 'bwrap-root': 0, 'bwrap-u65534': 65534 } },
  // Firejail runs on the machine's own root: when the machine is itself a
  // container, that container's marks are in the sandbox too.
  { runtime: 'firejail', id: 'firejail', brand: 'Firejail', runs: { 'firejail-root': 0, 'firejail-user': null }, onHostRoot: true },
  { runtime: 'flatpak', id: 'flatpak', brand: 'Flatpak', runs: { 'flatpak-root': 0, 'flatpak-user': null } },
];
const ci = process.env.CI === 'true';
const why = process.getuid?.() !== 0 ? 'root (the runtimes start containers as root and as an ordinary user)'
  : process.platform !== 'linux' ? 'Linux' : null;

function runAll(out) {
  // run.sh gives each run a time limit; this one bounds the whole, and kills
  // the script's process group on timeout.
  return new Promise((resolve) => {
    const child = spawn('bash', [SCRIPT, out], { stdio: ['ignore', 'ignore', 'pipe'], detached: true });
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    const kill = (signal) => { try { process.kill(-child.pid, signal); } catch { /* gone */ } };
    // SIGTERM first: run.sh then stops dockerd and the rest before it exits
    const timers = [setTimeout(() => kill('SIGTERM'), 900000), setTimeout(() => kill('SIGKILL'), 960000)];
    child.on('exit', (code, signal) => { timers.forEach(clearTimeout); resolve({ code, signal, stderr }); });
  });
}

function readRun(out, name) {
  const file = path.join(out, `${name}.out`);
  const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  const m = /^### RESULT (.*)$/m.exec(text);
  return m ? JSON.parse(m[1]) : { error: text.slice(-2000) || '(no output)' };
}

test('real container runtimes', { skip: why && !ci ? `needs ${why}` : false }, async (t) => {
  assert.strictEqual(why, null, `CI=true and the runtime tests cannot start: needs ${why}`);
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-real-runtimes-'));
  const started = Date.now();
  const r = await runAll(out);
  t.diagnostic(`run.sh: ${((Date.now() - started) / 1000).toFixed(1)} s, exit ${r.code}${r.signal ? ` (${r.signal})` : ''}`);
  assert.strictEqual(r.code, 0, `run.sh failed (outputs in ${out}):\n${r.stderr}`);
  const seconds = Object.fromEntries(fs.readFileSync(path.join(out, 'runs.tsv'), 'utf8').trim().split('\n').slice(1)
    .map((l) => l.split('\t')).map(([n, s, rc]) => [n, `${s} s, exit ${rc}`]));
  const missing = Object.fromEntries(fs.readFileSync(path.join(out, 'missing.tsv'), 'utf8').trim().split('\n')
    .filter(Boolean).map((l) => l.split('\t')));
  const show = (name, x) => t.diagnostic(`${name} (${seconds[name]}): ${x.error ? `no result: ${x.error}` :
    `uid ${x.uid}, layers ${x.info.layers.map((l) => l.id).join(' > ') || 'none'}, --container ${x.cliContainer}, --vm ${x.cliVm}; ` +
    `systemd-detect-virt ${x.systemdDetectVirt}, --container ${x.systemdDetectVirtContainer}; ` +
    `OpenTelemetry: ${x.otel.missing ? `no packages (${x.otel.missing})` :
      `Corvit's detector ${JSON.stringify(x.otel.corvit)}, the container detector ${JSON.stringify(x.otel.container)}`}`}`);

  // The machine itself: its VM layer is what the runtimes' guests must show below them.
  const host = { root: readRun(out, 'host-root'), user: readRun(out, 'host-user') };
  show('host-root', host.root);
  show('host-user', host.user);
  assert.ok(!host.root.error && !host.user.error, 'the probe failed on the machine itself');
  const hostVm = new Set([host.root.cliVm, host.user.cliVm]);
  const hostContainer = host.root.cliContainer === 'none' ? null : host.root.cliContainer;

  let ok = true;
  for (const rt of RUNTIMES) {
    const skip = missing[rt.runtime] && !ci ? `needs ${missing[rt.runtime]}` : false;
    // A sandbox on the root of a machine that is itself a container: the
    // layers hold one container layer, the one with more votes, and that can
    // be the outer container (seen: Firejail inside Docker gives "docker").
    const todo = rt.todo || (rt.onHostRoot && hostContainer ? `inside ${hostContainer}: one container layer is named, the one with more votes` : false);
    await t.test(rt.name || rt.runtime, { skip }, async (st) => {
      assert.ok(!missing[rt.runtime], `CI=true and ${rt.runtime} cannot run: needs ${missing[rt.runtime]}`);
      for (const [name, uid] of Object.entries(rt.runs)) {
        const x = readRun(out, name);
        show(name, x);
        if (x.error) ok = false;
        await st.test(name, { todo: todo && !x.error ? todo : false }, () => {
          assert.ok(!x.error, `${name}: no result (outputs in ${out}): ${x.error}`);
          if (uid === null) assert.ok(x.uid !== 0, `${name} ran as root`);
          else assert.strictEqual(x.uid, uid, name);
          assert.strictEqual(x.info.isVM, true, name);
          if (rt.onHostRoot) assert.ok(x.info.detectedTechniques.includes('FIREJAIL_MOUNTS'), `${name}: FIREJAIL_MOUNTS`);
          // the VM below is the machine's own (as root it can read more of the
          // firmware than a container lets through, so either of its answers)
          assert.ok(hostVm.has(x.cliVm), `${name}: VM layer ${x.cliVm}, the machine shows ${[...hostVm].join(' or ')}`);
          // innermost first: the runtime, then that VM
          assert.deepStrictEqual(x.info.layers.map((l) => [l.id, l.brand]).slice(0, 1), [[rt.id, rt.brand]], name);
          assert.deepStrictEqual(x.info.layers.map((l) => l.id), [rt.id, ...(x.cliVm === 'none' ? [] : [x.cliVm])], name);
          assert.strictEqual(x.cliContainer, rt.id, name);
          if (rt.sameContainerId) {
            // Corvit's OpenTelemetry detector gives the container's id, which
            // the runtime's hostname for it begins with; so does the official
            // container detector, unless what it took for one is not that
            // (in a rootless container left in the machine's cgroup, the
            // machine's cgroup path).
            assert.ok(!x.otel.missing, `${name}: ${x.otel.missing}`);
            const id = x.otel.corvit['container.id'];
            assert.match(id, /^[0-9a-f]{64}$/, name);
            assert.ok(x.hostname.length >= 12 && id.startsWith(x.hostname), `${name}: ${id}, hostname ${x.hostname}`);
            const theirs = x.otel.container['container.id'];
            if (theirs && !theirs.startsWith(x.hostname)) {
              st.diagnostic(`${name}: the container detector gives ${theirs}, not the container's id`);
            } else {
              assert.strictEqual(theirs, id, name);
            }
          }
        });
      }
    });
  }
  if (ok) fs.rmSync(out, { recursive: true, force: true });
});
