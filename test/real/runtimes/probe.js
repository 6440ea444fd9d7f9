'use strict';
// Prints, on one line "### RESULT {json}", what the package (the folder given,
// by default this checkout), its OpenTelemetry detector and systemd-detect-virt
// answer here, and on another "### FACTS {json}" what this process sees of
// where it runs (facts.js).
//   node probe.js [PACKAGE-FOLDER]
const { spawnSync } = require('child_process');
const os = require('os');
const path = require('path');
const { facts } = require('./facts.js');

const pkg = path.resolve(process.argv[2] || path.join(__dirname, '../../..'));
const run = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8', timeout: 60000 });
  return r.error ? `(${r.error.code})` : (r.stdout || '').trim();
};

// The resource attributes of Corvit's OpenTelemetry detector and of the
// official container detector, where the packages are there.
async function otel() {
  let detectResources, detectors;
  try {
    const from = (name) => require(require.resolve(name, { paths: [pkg] }));
    ({ detectResources } = from('@opentelemetry/resources'));
    detectors = {
      corvit: require(path.join(pkg, 'opentelemetry')).corvitDetector,
      container: from('@opentelemetry/resource-detector-container').containerDetector,
    };
  } catch (e) {
    return { missing: e.message.split('\n')[0] };
  }
  const out = {};
  for (const [name, d] of Object.entries(detectors)) {
    const r = detectResources({ detectors: [d] });
    await r.waitForAsyncAttributes();
    out[name] = r.attributes;
  }
  return out;
}

require(pkg).info({ explain: true }).then(async (info) => {
  const cli = (flag) => run(process.execPath, [path.join(pkg, 'bin/corvit.js'), flag]);
  process.stdout.write(`### RESULT ${JSON.stringify({
    uid: process.getuid(),
    hostname: os.hostname(),
    info,
    otel: await otel(),
    cliContainer: cli('--container'),
    cliVm: cli('--vm'),
    systemdDetectVirt: run('systemd-detect-virt', []),
    systemdDetectVirtContainer: run('systemd-detect-virt', ['--container']),
    systemdDetectVirtVm: run('systemd-detect-virt', ['--vm']),
  })}\n`);
  process.stdout.write(`### FACTS ${JSON.stringify(facts())}\n`);
}, (e) => { process.stdout.write(`### ERROR ${e && e.stack}\n`); process.exitCode = 1; });
