#!/usr/bin/env node
'use strict';

// Builds build/Release/Corvit.node from the sources of this package with
// cmake-js: for a platform without a prebuilt module (Linux with musl, for
// instance), or to use a module built on this machine. It needs a C++17
// compiler, CMake 3.18 or later, and npm. require('corvit') loads the result
// before any prebuilt module.
//
//   node node_modules/corvit/scripts/build-from-source.js
//
// The build tools (cmake-js, node-addon-api, node-api-headers, at the
// versions of the package's devDependencies) are used where they are
// installed beside the package, as in a clone of the repository; in an
// installed package they are installed once into build/tools with npm.

const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const root = path.join(__dirname, '..');
const TOOLS = ['cmake-js', 'node-addon-api', 'node-api-headers'];

function say(text) {
  process.stdout.write(`corvit: ${text}\n`);
}

function resolvable(name, from) {
  try {
    require.resolve(`${name}/package.json`, { paths: [from] });
    return true;
  } catch {
    return false;
  }
}

// The folder from which the build tools resolve, installing them if needed.
function toolsFolder() {
  if (TOOLS.every((t) => resolvable(t, root))) return root;
  const dir = path.join(root, 'build', 'tools');
  if (TOOLS.every((t) => resolvable(t, dir))) return dir;
  const { devDependencies = {} } = require(path.join(root, 'package.json'));
  const specs = TOOLS.map((t) => `${t}@${devDependencies[t] || 'latest'}`);
  say(`installing the build tools into ${dir}: ${specs.join(' ')}`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), '{ "private": true }\n');
  const npm = process.env.npm_execpath && /npm-cli\.js$/.test(process.env.npm_execpath)
    ? [process.execPath, [process.env.npm_execpath]] : ['npm', []];
  const r = spawnSync(npm[0], [...npm[1], 'install', '--no-save', '--no-package-lock', '--no-audit', '--no-fund',
    '--ignore-scripts', ...specs], { cwd: dir, stdio: 'inherit' });
  if (r.status !== 0) {
    throw new Error(`installing the build tools failed (${r.error ? r.error.message : `npm exited with ${r.status}`})`);
  }
  return dir;
}

function main() {
  const tools = toolsFolder();
  const cmakeJs = require.resolve('cmake-js/bin/cmake-js', { paths: [tools] });
  say(`building ${path.join(root, 'build', 'Release', 'Corvit.node')} from source`);
  // CMakeLists.txt finds node-addon-api with node from the source folder;
  // NODE_PATH lets it see the tools installed in build/tools.
  const env = { ...process.env, NODE_PATH: path.join(tools, 'node_modules') };
  const r = spawnSync(process.execPath, [cmakeJs, 'compile', '--out', 'build'], { cwd: root, env, stdio: 'inherit' });
  if (r.status !== 0) {
    throw new Error('the build failed: it needs a C++17 compiler and CMake 3.18 or later on the PATH ' +
      `(cmake-js ${r.error ? r.error.message : `exited with ${r.status}`})`);
  }
  const built = path.join(root, 'build', 'Release', 'Corvit.node');
  const check = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(built)})`], { encoding: 'utf8' });
  if (check.status !== 0) throw new Error(`the module was built but does not load:\n${check.stderr.trim()}`);
  say(`built ${built}`);
}

try {
  main();
} catch (err) {
  say(err.message);
  process.exitCode = 1;
}
