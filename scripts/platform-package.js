'use strict';

// The platform packages @corvit/<target>, each the prebuilt module of one
// target alone. Their folders are written here, at the release, from the
// target's name and the version of corvit, so that no manifest is kept in
// step by hand (scripts/release.sh packs them; index.js lists the same
// targets in PLATFORM_PACKAGES, and the tests check that it does).
//
//   node scripts/platform-package.js                     prints the targets
//   node scripts/platform-package.js TARGET MODULE DIR   writes the package of
//                                                        TARGET, with MODULE,
//                                                        into DIR

const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');

// The targets, as package managers name the platform (os, cpu, libc).
const TARGETS = {
  'linux-x64-gnu': { os: 'linux', cpu: 'x64', libc: 'glibc', processor: 'x86-64' },
  'linux-arm64-gnu': { os: 'linux', cpu: 'arm64', libc: 'glibc', processor: 'arm64' },
};

// The oldest glibc the prebuilt modules run on: that of the official
// Node.js 18 to 26 binaries, on both processors. scripts/check-prebuilt.sh
// checks that no module needs a newer one.
const GLIBC_FLOOR = '2.28';

function platformOf(target) {
  const t = TARGETS[target];
  if (!t) throw new Error(`no platform package for ${target} (targets: ${Object.keys(TARGETS).join(', ')})`);
  return t;
}

function manifest(target, version) {
  const t = platformOf(target);
  const main = `corvit.${target}.node`;
  return {
    name: `@corvit/${target}`,
    version,
    description: `The prebuilt Corvit module for Linux on ${t.processor} with glibc ${GLIBC_FLOOR} or later; ` +
      'installed by the corvit package',
    main,
    files: [main],
    license: 'MIT',
    os: [t.os],
    cpu: [t.cpu],
    libc: [t.libc],
    preferUnplugged: true,
  };
}

function readme(target) {
  const t = platformOf(target);
  return `# @corvit/${target}\n\n` +
    `The prebuilt module of [corvit](https://www.npmjs.com/package/corvit) for\n` +
    `Linux on ${t.processor} with glibc ${GLIBC_FLOOR} or later. Install \`corvit\`, not this package:\n` +
    '`corvit` lists it as an optional dependency, so the package manager installs\n' +
    'it where it fits, and `require(\'corvit\')` loads it.\n';
}

function write(target, module, dir) {
  const m = manifest(target, require(path.join(root, 'package.json')).version);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify(m, null, 2) + '\n');
  fs.writeFileSync(path.join(dir, 'README.md'), readme(target));
  fs.copyFileSync(path.join(root, 'LICENSE'), path.join(dir, 'LICENSE'));
  fs.copyFileSync(module, path.join(dir, m.main));
}

module.exports = { TARGETS, GLIBC_FLOOR, manifest };

if (require.main === module) {
  const args = process.argv.slice(2);
  if (args.length === 0) console.log(Object.keys(TARGETS).join('\n'));
  else if (args.length === 3) write(...args);
  else {
    console.error('usage: node scripts/platform-package.js [TARGET MODULE DIR]');
    process.exit(2);
  }
}
