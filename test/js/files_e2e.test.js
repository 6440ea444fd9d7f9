'use strict';

// The file reader end to end, on the built module: a child node process runs
// in a private mount namespace where FIFOs without a writer, or random and
// endless character devices, are bound over files that the probes read, and
// reports what info() answers and its peak resident memory. Needs root,
// unshare(1) and a kernel that allows the mounts; skips with the reason
// otherwise.
const test = require('node:test');
const assert = require('node:assert');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { coverDmi } = require('./staging');

const root = path.join(__dirname, '..', '..');

// Shell set-up run inside the namespace before node starts; $S is a tmpfs.
const prelude = `
set -eu
S=$(mktemp -d)
mount -t tmpfs corvit-files "$S" || exit 78
mkfifo "$S/fifo"
: > "$S/empty"
`;

// FIFOs at a PCI attribute (the first device's vendor, the last one's
// device; a staged device where the machine has none), at smt/control and at
// /proc/cpuinfo.
const fifos = `
devices=/sys/bus/pci/devices
first=$(ls "$devices" 2>/dev/null | head -n 1)
last=$(ls "$devices" 2>/dev/null | tail -n 1)
if [ -n "$first" ]; then
  mount --bind "$S/fifo" "$devices/$first/vendor" || exit 78
  mount --bind "$S/fifo" "$devices/$last/device" || exit 78
else
  mount -t tmpfs corvit-pci "$devices" || exit 78
  mkdir "$devices/0000:00:01.0" && mkfifo "$devices/0000:00:01.0/vendor"
  echo 0xcafe > "$devices/0000:00:01.0/device"
fi
if [ -e /sys/devices/system/cpu/smt/control ]; then
  mount --bind "$S/fifo" /sys/devices/system/cpu/smt/control || exit 78
fi
mount --bind "$S/fifo" /proc/cpuinfo || exit 78
`;

// A firmware identity on tmpfs as in the DMI tests, with the chosen source
// ($SOURCE: a device, or "empty" for an empty regular file) bound over some
// of its attributes and over two ACPI tables.
const sources = `
src=$SOURCE
[ "$src" = empty ] && src="$S/empty"
${coverDmi}for dir in "$v" "$c"; do
  echo 'Example Computers' > "$dir/bios_vendor"
  for name in sys_vendor board_vendor product_family chassis_vendor modalias chassis_type; do
    : > "$dir/$name"
    mount --bind "$src" "$dir/$name" || exit 78
  done
done
tables=/sys/firmware/acpi/tables
if [ -d "$tables" ] && [ -n "$(ls "$tables")" ]; then
  for t in $(ls "$tables" | head -n 2); do
    [ -f "$tables/$t" ] && { mount --bind "$src" "$tables/$t" || exit 78; }
  done
fi
`;

const child = `
const options = JSON.parse(process.env.CORVIT_OPTIONS);
require(process.env.CORVIT_ROOT).info(options).then(
  (r) => process.stdout.write(JSON.stringify({ answer: r, maxRssKiB: process.resourceUsage().maxRSS })),
  (e) => { console.error(e); process.exit(3); });
`;

function run(shell, options, env = {}) {
  const script = `${prelude}${shell}\nexec "$CORVIT_NODE" -e "$CORVIT_CHILD"\n`;
  const started = process.hrtime.bigint();
  const r = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', script], {
    encoding: 'utf8',
    timeout: 30000,
    env: {
      ...process.env, ...env,
      CORVIT_NODE: process.execPath, CORVIT_CHILD: child, CORVIT_ROOT: root,
      CORVIT_OPTIONS: JSON.stringify(options),
    },
  });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return { r, seconds };
}

function whyNot() {
  if (process.platform !== 'linux') return 'not Linux';
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return 'not running as root';
  for (const shell of [fifos, sources]) {
    const script = `${prelude}${shell}\nexit 0\n`;
    const probe = spawnSync('unshare', ['-m', '--propagation', 'private', 'sh', '-c', script], {
      encoding: 'utf8', timeout: 30000, env: { ...process.env, SOURCE: '/dev/urandom' },
    });
    if (probe.error) return `unshare cannot run (${probe.error.code})`;
    if (probe.status === 78) return `a mount was refused: ${probe.stderr.trim()}`;
    if (probe.status !== 0) return `the set-up failed: ${probe.stderr.trim() || `exit ${probe.status}`}`;
  }
  return null;
}

const reason = whyNot();
const skip = reason ? `cannot stage the files: ${reason}` : false;

function answerOf({ r }) {
  assert.ifError(r.error);
  assert.strictEqual(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('FIFOs at a PCI attribute, at smt/control and at /proc/cpuinfo do not hold info()', { skip }, () => {
  // Every technique, the tools included: the call settles, well inside the time limit.
  for (const options of [{ techniques: { only: ['DEVICES', 'THREAD_MISMATCH', 'UML_CPU'] } }, undefined]) {
    const run1 = run(fifos, options ?? {});
    const { answer } = answerOf(run1);
    assert.strictEqual(typeof answer.isVM, 'boolean');
    assert.ok(run1.seconds < 20, `took ${run1.seconds} s`);
  }
});

test('random and endless sources at DMI attributes and as ACPI tables read as nothing', { skip }, () => {
  const options = {
    techniques: {
      only: ['DMI_SCAN', 'CVENDOR', 'CTYPE', 'QEMU_VIRTUAL_DMI', 'SMBIOS_VM_BIT', 'FIRMWARE', 'DMI_VENDOR', 'ACPI_OEM'],
    },
  };
  // What the same files give when they are empty regular files.
  const baseline = [1, 2].map(() => answerOf(run(sources, options, { SOURCE: 'empty' })));
  const expected = baseline[0].answer;
  assert.deepStrictEqual(baseline[1].answer, expected);
  const normalPeak = Math.max(...baseline.map((b) => b.maxRssKiB));
  for (const source of ['/dev/urandom', '/dev/zero']) {
    for (let i = 0; i < 4; i++) {
      const { answer, maxRssKiB } = answerOf(run(sources, options, { SOURCE: source }));
      assert.deepStrictEqual(answer, expected, `${source}, run ${i + 1}`);
      // A few MiB of slack for the noise between two node processes.
      assert.ok(maxRssKiB - normalPeak < 4096, `${source}: peak ${maxRssKiB} KiB against ${normalPeak} KiB`);
    }
  }
});
