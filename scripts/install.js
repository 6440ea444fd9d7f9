'use strict';

// The install step of the package. On Linux x86-64 it keeps the prebuilt
// module when that loads on this machine, and otherwise builds Corvit.node
// from source with cmake-js (which needs a C++17 compiler and CMake). On any
// other platform it builds nothing and leaves nothing behind: the package
// only works on Linux x86-64, and require('corvit') says so.
//
// `npm install --build-from-source`, or npm_config_build_from_source=true in
// the environment, skips the prebuilt module and always builds.

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.join(__dirname, '..');
const prebuilt = path.join(root, 'prebuilds', 'linux-x64', 'Corvit.node');

function say(text) {
  process.stdout.write(`corvit: ${text}\n`);
}

// Loads the module in a child process, so that a module that crashes or
// hangs while loading costs only the child.
function loads(file) {
  const probe = `const m = require(${JSON.stringify(file)});` +
    "if (typeof m.info !== 'function') process.exit(1);";
  const r = spawnSync(process.execPath, ['-e', probe], { stdio: ['ignore', 'ignore', 'pipe'], timeout: 60000 });
  if (r.status === 0) return { ok: true };
  const why = r.error ? r.error.message : (r.stderr.toString().trim().split('\n').pop() || `exit status ${r.status}`);
  return { ok: false, why };
}

function main() {
  if (process.platform !== 'linux' || process.arch !== 'x64') {
    say(`supports Linux on x86-64 only; this is ${process.platform} on ${process.arch}, so nothing is built`);
    return 0;
  }
  const fromSource = process.env.npm_config_build_from_source === 'true';
  if (fromSource) {
    say('building from source, as asked');
  } else if (fs.existsSync(prebuilt)) {
    const r = loads(prebuilt);
    if (r.ok) {
      say('using the prebuilt module prebuilds/linux-x64/Corvit.node');
      return 0;
    }
    say(`the prebuilt module does not load here (${r.why}); building from source`);
  } else {
    say('no prebuilt module; building from source');
  }

  let cmakeJs;
  try {
    cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [root] });
  } catch (err) {
    say(`cannot build: cmake-js is not installed (${err.message.split('\n')[0]})`);
    return 1;
  }
  const r = spawnSync(process.execPath, [cmakeJs, 'compile', '--out', 'build'], { cwd: root, stdio: 'inherit' });
  if (r.status !== 0) {
    say('building from source failed: it needs a C++17 compiler and CMake 3.18 or later on the PATH');
    return 1;
  }
  return 0;
}

process.exitCode = main();
