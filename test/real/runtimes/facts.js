'use strict';
// What a process can see of where it runs, read raw, for the record beside
// the probe's answers: the cgroup paths, mounts and status of this process,
// PID 1's cgroup, environment (or why it cannot be read) and name, PID 2's
// name, the namespaces, the environment and the marker files runtimes leave.
const fs = require('fs');

const read = (file) => {
  try { return fs.readFileSync(file, 'utf8'); } catch (e) { return `(${e.code})`; }
};
const link = (file) => {
  try { return fs.readlinkSync(file); } catch (e) { return `(${e.code})`; }
};
const MARKERS = ['/.dockerenv', '/run/.containerenv', '/.flatpak-info', '/run/host/container-manager',
  '/run/systemd/container'];

function facts() {
  const environ = read('/proc/1/environ');
  const ns = {};
  for (const n of fs.readdirSync('/proc/self/ns')) ns[n] = link(`/proc/self/ns/${n}`);
  const markers = {};
  for (const m of MARKERS) if (fs.existsSync(m)) markers[m] = read(m).slice(0, 4096);
  return {
    uid: process.getuid(),
    cgroup: read('/proc/self/cgroup'),
    initCgroup: read('/proc/1/cgroup'),
    mountinfo: read('/proc/self/mountinfo'),
    status: read('/proc/self/status'),
    initEnviron: environ.startsWith('(') ? environ : environ.split('\0').filter(Boolean),
    initComm: read('/proc/1/comm').trim(),
    pid2Comm: read('/proc/2/comm').trim(),
    ns,
    env: process.env,
    markers,
  };
}

module.exports = { facts };
