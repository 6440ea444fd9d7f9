'use strict';
// The Debian guests under QEMU's TCG, from what test/real/debian/build.sh
// made: the guest booted from its root disk with systemd (check.sh runs
// there at boot), and the VMs booted from a container's exported root
// through boot.cpio. Each prints its runs on its second serial port:
// "### RUN name", the probe's "### RESULT" and "### FACTS" lines, "### END
// name exit seconds", and "### DONE" last.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const { cacheRoot } = require('../qemu/boot.js');

const BUILD = path.join(__dirname, 'build.sh');
const cache = () => path.join(cacheRoot(), 'debian-guest');
// the disks the guest exports a Docker and a Podman container onto, by their serial
const EXPORTS = ['export-docker', 'export-podman'];

// What is missing for the boots, or null; builds the payload (fetches nothing).
function prepare() {
  if (process.platform !== 'linux' || process.arch !== 'x64') return 'the guests need an x86-64 Linux machine';
  if (process.getuid() !== 0) return 'root (the guests are built with debootstrap and chroot)';
  const r = spawnSync('bash', [BUILD], { encoding: 'utf8' });
  if (r.status === 3) return r.stderr.trim().replace(/^build\.sh: /gm, '');
  if (r.status !== 0) throw new Error(`test/real/debian/build.sh failed:\n${r.stderr}`);
  return null;
}

// The runs a guest printed, or null if it did not get to "### DONE".
function parseRuns(_console, results) {
  if (!/^### DONE/m.test(results)) return null;
  const runs = {};
  const exported = {};
  let run = null;
  for (const line of results.split('\n')) {
    let m;
    if ((m = /^### RUN (\S+)/.exec(line))) runs[m[1]] = run = { output: '' };
    else if ((m = /^### END (\S+) (\d+) ([\d.]+)/.exec(line)) && run) {
      Object.assign(run, { exit: Number(m[2]), seconds: Number(m[3]) });
      run = null;
    } else if ((m = /^### RESULT (.*)$/.exec(line)) && run) run.result = JSON.parse(m[1]);
    else if ((m = /^### FACTS (.*)$/.exec(line)) && run) run.facts = JSON.parse(m[1]);
    else if ((m = /^### EXPORTED (\S+) (\d+)/.exec(line))) exported[m[1]] = Number(m[2]);
    else if (run) run.output += `${line}\n`;
  }
  return { runs, exported, up: Number((/^### UP ([\d.]+)/m.exec(results) || [])[1]) };
}

const disk = (file, serial, options = '') => ['-drive', `file=${file},format=raw,if=none,id=${serial}${options}`,
  '-device', `virtio-blk-pci,drive=${serial},serial=${serial}`];
const MACHINE = ['-M', 'q35', '-cpu', 'max', '-smp', '2', '-nic', 'user,restrict=on,model=virtio-net-pci'];

// The Debian guest: its root (changes are dropped), the payload, and the
// export disks in EXPORTDIR (made anew, sparse, for each attempt).
function debianSpec(exportDir) {
  const c = cache();
  const sinks = EXPORTS.flatMap((serial) => {
    const file = path.join(exportDir, `${serial}.raw`);
    fs.writeFileSync(file, '');
    fs.truncateSync(file, 1 << 30);
    return disk(file, serial);
  });
  return { qemu: 'qemu-system-x86_64',
    args: [...MACHINE, ...disk(path.join(c, 'root/root.img'), 'root', ',snapshot=on'),
      ...disk(path.join(c, 'payload.img'), 'payload', ',readonly=on'), ...sinks],
    kernel: path.join(c, 'root/vmlinuz'), initrd: path.join(c, 'root/initrd.img'),
    append: 'root=/dev/vda rw console=ttyS0 panic=-1', results: true, parse: parseRuns };
}

// An exported container root (a tar on the raw export disk) as a bootable ext4 disk.
function exportedDisk(raw, img) {
  const r = spawnSync('bash', [BUILD, 'export', raw, img], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`build.sh export ${raw} failed:\n${r.stderr}`);
}

// A VM booted from the exported root IMG through boot.cpio.
const exportedSpec = (img) => ({ qemu: 'qemu-system-x86_64',
  args: [...MACHINE, ...disk(img, 'root', ',snapshot=on')],
  kernel: path.join(cache(), 'root/vmlinuz'), initrd: path.join(cache(), 'boot.cpio'),
  append: 'console=ttyS0 panic=-1', results: true, parse: parseRuns });

module.exports = { EXPORTS, prepare, debianSpec, exportedDisk, exportedSpec };
