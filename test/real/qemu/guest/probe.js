'use strict';
// Prints, on one console line "### RESULT {json}", what the package and
// systemd-detect-virt answer in this guest, as root and, in a child process
// with uid and gid 65534 and no supplementary groups, unprivileged.
const { spawnSync } = require('child_process');

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 60000 });
  return { out: (r.stdout || '').trim(), status: r.status };
}

async function answers() {
  const info = await require('/corvit').info();
  const cli = (flag) => run(process.execPath, ['/corvit/bin/corvit.js', flag]).out;
  return {
    uid: process.getuid(),
    arch: process.arch,
    info,
    cliVm: cli('--vm'),
    cliContainer: cli('--container'),
    systemdDetectVirt: run('/usr/bin/systemd-detect-virt', []).out,
    systemdDetectVirtVm: run('/usr/bin/systemd-detect-virt', ['--vm']).out,
  };
}

async function main() {
  if (process.argv[2] === '--child') {
    process.stdout.write(JSON.stringify(await answers()));
    return;
  }
  const root = await answers();
  const child = spawnSync(process.execPath, [__filename, '--child'],
    { uid: 65534, gid: 65534, encoding: 'utf8', timeout: 120000, env: { PATH: process.env.PATH, HOME: '/' } });
  let user;
  try { user = JSON.parse(child.stdout); } catch { user = { error: `${child.status} ${child.stderr}` }; }
  const uptime = Number(require('fs').readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  process.stdout.write(`### RESULT ${JSON.stringify({ root, user, uptime })}\n`);
}

main().catch((e) => { process.stdout.write(`### ERROR ${String(e && e.stack).replace(/\n/g, ' | ')}\n`); });
