'use strict';

const fs = require('fs');
const path = require('path');

if (process.platform !== 'linux' || process.arch !== 'x64') {
  throw new Error(
    `corvit supports Linux on x86-64 only; this is ${process.platform} on ${process.arch}`);
}

// The module built here from source comes first: the install step builds it
// only when the prebuilt module does not load on this machine.
const candidates = [
  path.join(__dirname, 'build', 'Release', 'Corvit.node'),
  path.join(__dirname, 'prebuilds', 'linux-x64', 'Corvit.node'),
];

function loadNative() {
  const failures = [];
  for (const file of candidates) {
    if (!fs.existsSync(file)) continue;
    try {
      return require(file);
    } catch (err) {
      failures.push(`${file}: ${err.message}`);
    }
  }
  if (failures.length === 0) {
    throw new Error('corvit: Corvit.node is not built (did the install step of the package run?); ' +
      `build it with "npm rebuild corvit", or with "npm run build" in ${__dirname}`);
  }
  throw new Error(`corvit: Corvit.node does not load:\n  ${failures.join('\n  ')}`);
}

const native = loadNative();

module.exports = { info: native.info };
