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
// installed package they are installed once into build/tools with npm,
// from the registry and with the settings of the project's .npmrc (that of
// the folder where the build is run, as npm finds it) and the user's.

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

// npm, as the package manager runs this script when it does (npm run
// build-from-source), else the npm of the PATH.
function npmCommand() {
  return process.env.npm_execpath && /npm-cli\.js$/.test(process.env.npm_execpath)
    ? [process.execPath, [process.env.npm_execpath]] : ['npm', []];
}

// The .npmrc of the project the build is for, if it has one: that of the
// folder npm takes as the project where the build was asked for (npm
// prefix), so that the tools come from the registry that the project names,
// with its settings.
function projectNpmrc(npm, from) {
  const r = spawnSync(npm[0], [...npm[1], 'prefix'], { cwd: from, encoding: 'utf8' });
  if (r.status !== 0) return null;
  const file = path.join(r.stdout.trim(), '.npmrc');
  return fs.existsSync(file) ? file : null;
}

// The folder from which the build tools resolve, installing them if needed.
function toolsFolder() {
  if (TOOLS.every((t) => resolvable(t, root))) return root;
  const dir = path.join(root, 'build', 'tools');
  if (TOOLS.every((t) => resolvable(t, dir))) return dir;
  const { devDependencies = {} } = require(path.join(root, 'package.json'));
  const specs = TOOLS.map((t) => `${t}@${devDependencies[t] || 'latest'}`);
  const npm = npmCommand();
  // Where the build was asked for: npm sets INIT_CWD for the scripts it runs.
  const from = process.env.INIT_CWD || process.cwd();
  const npmrc = projectNpmrc(npm, from);
  say(`installing the build tools into ${dir}: ${specs.join(' ')}` +
    (npmrc ? `, with the npm settings of ${npmrc}` : ''));
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), '{ "private": true }\n');
  // npm reads a project's .npmrc in the folder it installs into (--prefix),
  // so the project's is linked there while npm runs, and only then; npm runs
  // in the folder of the request, where relative paths in the file point.
  const link = path.join(dir, '.npmrc');
  fs.rmSync(link, { force: true });
  if (npmrc) fs.symlinkSync(npmrc, link);
  let r;
  try {
    r = spawnSync(npm[0], [...npm[1], 'install', '--prefix', dir, '--no-save', '--no-package-lock', '--no-audit',
      '--no-fund', '--ignore-scripts', ...specs], { cwd: from, stdio: 'inherit' });
  } finally {
    fs.rmSync(link, { force: true });
  }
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
