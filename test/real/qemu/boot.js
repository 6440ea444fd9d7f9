'use strict';
// Boots the test guests under QEMU's TCG (no KVM: nested guests hang on
// these machines) with the kernel and initramfs that the build script of
// their architecture made (test/real/qemu/build.sh for x86-64,
// test/real/arm64/build.sh for arm64), and reads the "### RESULT" line the
// guest prints on its serial console. Guests booted from disks of their own
// (test/real/debian/) give their QEMU arguments themselves and may print
// their results on a second serial port.
//
// Each attempt has a time limit; an attempt whose console stays silent for
// `stallSeconds` counts as hung (seen: microvm stopping after "tsc: Unable
// to calibrate against PIT" or "could not calculate TSC khz" on a busy
// host, about one boot in twelve) and is tried again, a bounded number of times. QEMU is killed by its pid on
// timeout, and every QEMU still running is killed when this process exits.
const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const OVMF = '/usr/share/OVMF/OVMF_CODE.fd';
const AAVMF = '/usr/share/qemu-efi-aarch64/QEMU_EFI.fd';

// The guests of each architecture: QEMU, the cache folder of build.sh (in
// $CORVIT_CACHE), the serial console's name in the guest, and what must be
// installed besides QEMU.
const ARCHES = {
  x64: { qemu: 'qemu-system-x86_64', qemuPackage: 'qemu-system-x86', cache: 'qemu-x86', build: 'qemu/build.sh',
    console: 'ttyS0', firmware: { [OVMF]: 'ovmf' } },
  arm64: { qemu: 'qemu-system-aarch64', qemuPackage: 'qemu-system-arm', cache: 'qemu-arm64', build: 'arm64/build.sh',
    console: 'ttyAMA0', firmware: { [AAVMF]: 'qemu-efi-aarch64' } },
};

// Arm's `virt` board with -cpu max: pauth-impdef=on swaps the architected
// pointer-authentication algorithm, slow under TCG, for QEMU's own (the
// guest sees the same features; it halves the boot).
const VIRT = (disk) => ['-M', 'virt', '-cpu', 'max,pauth-impdef=on', '-smp', '2', '-nic', 'user,restrict=on',
  '-drive', `file=${disk},format=raw,if=none,id=d0,snapshot=on`, '-device', 'virtio-blk-pci,drive=d0'];

// name -> the architecture and the QEMU arguments of the machine (the kernel, initrd and console are added).
const MACHINES = {
  'pc-max': { arch: 'x64', args: (disk) => ['-M', 'pc', '-cpu', 'max', '-vga', 'std', '-nic', 'user,restrict=on',
    '-drive', `file=${disk},format=raw,if=ide,index=0,snapshot=on`] },
  'q35-ovmf': { arch: 'x64', args: (disk) => ['-M', 'q35', '-cpu', 'max', '-smp', '2', '-bios', OVMF, '-vga', 'std',
    '-nic', 'user,restrict=on', '-drive', `file=${disk},format=raw,if=ide,index=0,snapshot=on`] },
  microvm: { arch: 'x64', args: (disk) => ['-M', 'microvm,acpi=on', '-cpu', 'max',
    '-netdev', 'user,id=n0,restrict=on', '-device', 'virtio-net-device,netdev=n0',
    '-drive', `file=${disk},format=raw,if=none,id=d0,snapshot=on`, '-device', 'virtio-blk-device,drive=d0'] },
  'pc-qemu64': { arch: 'x64', args: (disk) => ['-M', 'pc', '-cpu', 'qemu64', '-vga', 'std', '-nic', 'user,restrict=on',
    '-drive', `file=${disk},format=raw,if=ide,index=0,snapshot=on`] },
  // the kernel started directly: QEMU hands it a device tree, no firmware
  'virt-dt': { arch: 'arm64', args: VIRT },
  // the same kernel through UEFI firmware (EDK II): ACPI and SMBIOS, no device tree
  'virt-uefi': { arch: 'arm64', args: (disk) => [...VIRT(disk), '-bios', AAVMF] },
};

const running = new Set();
const killAll = () => { for (const child of running) { try { child.kill('SIGKILL'); } catch { /* gone */ } } };
process.on('exit', killAll);
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.once(signal, () => { killAll(); process.kill(process.pid, signal); });
}

// The CI cache of scripts/ci-cache.sh.
function cacheRoot() {
  const repo = path.resolve(__dirname, '../../..');
  const r = spawnSync('bash', ['-c', 'source scripts/ci-cache.sh && echo "$CORVIT_CACHE"'], { cwd: repo, encoding: 'utf8' });
  return r.stdout.trim();
}

const cacheDir = (arch) => path.join(cacheRoot(), ARCHES[arch].cache);

// What is missing for the boots of ARCH's guests, or null. Builds the
// initramfs from the cache when an input changed; fetches and installs nothing.
// The guests run on an x86-64 Linux machine, whichever their architecture.
function prepare(arch = 'x64') {
  const a = ARCHES[arch];
  if (process.platform !== 'linux' || process.arch !== 'x64') return 'the guests need an x86-64 Linux machine';
  const which = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;
  if (!which(a.qemu)) return `${a.qemu} is not installed (Debian package ${a.qemuPackage})`;
  for (const [file, pkg] of Object.entries(a.firmware)) {
    if (!fs.existsSync(file)) return `${file} is missing (Debian package ${pkg})`;
  }
  const script = path.join(__dirname, '..', a.build);
  const r = spawnSync('bash', [script], { encoding: 'utf8' });
  if (r.status === 3) return r.stderr.trim().replace(/^build\.sh: /gm, '');
  if (r.status !== 0) throw new Error(`test/real/${a.build} failed:\n${r.stderr}`);
  return null;
}

// What the guests of the initramfs print on their console.
const consoleResult = (text) => {
  const m = /^### RESULT (.*)$/m.exec(text);
  return m ? JSON.parse(m[1]) : null;
};

// The boot of machine NAME of MACHINES, with a scratch disk of its own:
// { qemu, args, kernel, initrd, append, parse, cleanup }.
function machineSpec(name) {
  const { arch, args } = MACHINES[name];
  const cache = cacheDir(arch);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-qemu-'));
  const disk = path.join(dir, 'disk.raw');
  fs.writeFileSync(disk, '');
  fs.truncateSync(disk, 64 << 20);
  return { qemu: ARCHES[arch].qemu, args: args(disk),
    kernel: path.join(cache, 'kernel/vmlinuz'), initrd: path.join(cache, 'initramfs.cpio'),
    // the command line names no machine: the guest's dmesg must not carry words the probes look for
    append: `console=${ARCHES[arch].console} panic=-1`,
    parse: consoleResult, cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

const readText = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').replace(/\r/g, '') : '');

// One boot of GUEST. With guest.results, the guest's second serial port is
// written to RESULTSFILE, and guest.parse(console, results) reads the result.
function attempt(guest, logFile, resultsFile, { timeoutSeconds, stallSeconds, memory }) {
  const logs = [logFile, ...(guest.results ? [resultsFile] : [])];
  for (const f of logs) fs.writeFileSync(f, '');
  const args = ['-accel', 'tcg', '-m', String(memory), ...guest.args,
    '-display', 'none', '-monitor', 'none', '-parallel', 'none', '-no-reboot',
    ...logs.flatMap((f) => ['-serial', `file:${f}`]),
    '-kernel', guest.kernel, '-initrd', guest.initrd, '-append', guest.append];
  const started = Date.now();
  return new Promise((resolve) => {
    const child = spawn(guest.qemu, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    running.add(child);
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    let size = -1;
    let lastChange = Date.now();
    let timedOut = null;
    const timer = setInterval(() => {
      let now = 0;
      for (const f of logs) { try { now += fs.statSync(f).size; } catch { /* not yet */ } }
      if (now !== size) { size = now; lastChange = Date.now(); }
      if (Date.now() - started > timeoutSeconds * 1000) timedOut = 'time limit';
      else if (Date.now() - lastChange > stallSeconds * 1000) timedOut = 'silent console';
      if (timedOut) child.kill('SIGKILL');
    }, 500);
    const finish = (code) => {
      clearInterval(timer);
      running.delete(child);
      if (guest.cleanup) guest.cleanup();
      const text = readText(logFile);
      const results = guest.results ? readText(resultsFile) : '';
      let result = null;
      try { result = guest.parse(text, results); } catch (e) { stderr += `unreadable result: ${e.message}`; }
      resolve({ result, timedOut, code, stderr, text, results, pid: child.pid,
        seconds: (Date.now() - started) / 1000 });
    };
    child.on('error', (e) => { stderr += String(e); finish(null); });
    child.on('exit', finish);
  });
}

// Boots a guest until it prints its result, at most 1 + retries times;
// makeSpec() gives each attempt's QEMU arguments and disks. Returns
// { result, seconds (the last attempt), attempts: [{ seconds, timedOut, lastLine }] }.
async function bootGuest(name, makeSpec, logDir, { timeoutSeconds = 300, stallSeconds = 60, retries = 3, memory = 1024 } = {}) {
  const attempts = [];
  for (let n = 1; n <= 1 + retries; n++) {
    const logFile = path.join(logDir, `${name}.${n}.log`);
    const a = await attempt(makeSpec(), logFile, path.join(logDir, `${name}.${n}.results.log`),
      { timeoutSeconds, stallSeconds, memory });
    const lastLine = a.text.trim().split('\n').pop() || '';
    attempts.push({ seconds: a.seconds, timedOut: a.timedOut, code: a.code, lastLine, log: logFile, pid: a.pid });
    if (a.result) return { result: a.result, seconds: a.seconds, attempts };
    // a guest that printed its result or an error is not retried; only a hang or a crash is
    if (/^### ERROR/m.test(a.text) || /^### ERROR/m.test(a.results)) break;
    if (a.stderr.trim()) attempts[attempts.length - 1].stderr = a.stderr.trim();
  }
  return { result: null, attempts };
}

// Boots machine NAME of MACHINES (see bootGuest).
const boot = (name, logDir, options) => bootGuest(name, () => machineSpec(name), logDir, options);

module.exports = { MACHINES, prepare, boot, bootGuest, cacheRoot };
