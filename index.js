'use strict';

const fs = require('fs');
const path = require('path');
const { setImmediate } = require('timers');

// Where the native module comes from, in this order:
//   1. build/Release/Corvit.node, a build from source in this package
//      (scripts/build-from-source.js; in a clone of the repository, npm
//      install builds it);
//   2. the prebuilt module of this platform, the package @corvit/<target>
//      that the package manager installed as an optional dependency.
// When neither loads, require('corvit') still works: `supported` is false
// and info() rejects with an Error that says what is missing and how to fix
// it.

// The platform packages that exist, by target name (those of
// scripts/platform-package.js).
const PLATFORM_PACKAGES = {
  'linux-x64-gnu': '@corvit/linux-x64-gnu',
  'linux-arm64-gnu': '@corvit/linux-arm64-gnu',
};

// This platform as the packages name it, such as linux-x64-gnu. Only asked
// when no module loads: it takes a diagnostic report, which reads files of
// /proc, and a module that loads needs no such answer.
function target() {
  let libc = '';
  if (process.platform === 'linux') {
    // Only a glibc-linked node reports the runtime version of glibc.
    const report = process.report && typeof process.report.getReport === 'function' ? process.report.getReport() : null;
    libc = report && report.header && report.header.glibcVersionRuntime ? 'gnu' : 'musl';
  }
  return [process.platform, process.arch, libc].filter(Boolean).join('-');
}

const buildCommand = `node ${JSON.stringify(path.join(__dirname, 'scripts', 'build-from-source.js'))}`;

// The directory of an installed package, or null.
function installed(pkg) {
  try {
    return path.dirname(require.resolve(`${pkg}/package.json`));
  } catch (err) {
    if (err.code !== 'MODULE_NOT_FOUND') throw err;
    return null;
  }
}

function loadNative() {
  const failures = [];
  const built = path.join(__dirname, 'build', 'Release', 'Corvit.node');
  if (fs.existsSync(built)) {
    try {
      return { native: require(built) };
    } catch (err) {
      failures.push(`the module built from source (${built}) does not load: ${err.message}`);
    }
  }
  // The platform packages of this operating system and processor that the
  // package manager installed (it installs only those whose libc fits).
  const base = `${process.platform}-${process.arch}`;
  let found = false;
  for (const [name, pkg] of Object.entries(PLATFORM_PACKAGES)) {
    const dir = (name === base || name.startsWith(`${base}-`)) ? installed(pkg) : null;
    if (!dir) continue;
    found = true;
    const file = path.join(dir, require(`${pkg}/package.json`).main);
    try {
      return { native: require(file) };
    } catch (err) {
      failures.push(`the prebuilt module ${file} does not load here: ${err.message}`);
    }
  }
  const here = target();
  const pkg = PLATFORM_PACKAGES[here];
  if (pkg && !found) {
    const { optionalDependencies = {} } = require('./package.json');
    const version = optionalDependencies[pkg];
    failures.push(`the prebuilt module package ${pkg} is not installed (were optional dependencies left ` +
      `out?); install it with "npm install ${pkg}${version ? `@${version}` : ''}"`);
  } else if (!pkg) {
    failures.push(`there is no prebuilt module for ${here} (prebuilt: ${Object.keys(PLATFORM_PACKAGES).join(', ')})`);
  }
  const message = `corvit has no native module for ${here}: ${failures.join('; ')}. ` +
    `To build it from source (a C++17 compiler, CMake 3.18 or later and npm), run: ${buildCommand}` +
    (process.platform === 'linux' ? '' : ' (Corvit detects on Linux only)');
  return { error: message };
}

const loaded = loadNative();

function unsupported() {
  return Promise.reject(new Error(loaded.error));
}

// Warm calls. When the engine's last answer was for a call's options, the
// native info() reads it without the worker pool and returns that answer's
// number, with the answer itself (evidence included) when this module does
// not hold it yet ([number, answer]); the number is negative when the call
// asked for the evidence. Each call gets a copy of its own, objects and
// arrays included, one turn of the event loop later, as a pool round trip
// would give it: a loop that awaits info() still lets timers and I/O run.
// Any other call returns the native Promise of a computation.
let heldNumber = 0;
let held = null;

function copyOf(a, explain) {
  const answer = {
    isVM: a.isVM,
    brand: a.brand,
    type: a.type,
    conclusion: a.conclusion,
    percentage: a.percentage,
    detectedTechniques: a.detectedTechniques.slice(),
    layers: a.layers.map((l) => (explain
      ? { id: l.id, brand: l.brand, type: l.type, chain: l.chain.slice(), techniques: l.techniques.slice() }
      : { id: l.id, brand: l.brand, type: l.type, chain: l.chain.slice() })),
  };
  if (explain) {
    answer.evidence = a.evidence.map((e) => ({
      technique: e.technique,
      points: e.points,
      brands: e.brands.map((b) => ({ id: b.id, votes: b.votes })),
      source: e.source,
      seen: e.seen,
    }));
    answer.score = a.score;
    answer.threshold = a.threshold;
  }
  return answer;
}

function later(answer) {
  return new Promise((resolve) => setImmediate(resolve, answer));
}

function nativeInfo(options) {
  const r = loaded.native.info(options, heldNumber);
  if (typeof r === 'number') return later(copyOf(held, r < 0));
  if (Array.isArray(r)) {
    const [number, answer] = r;
    heldNumber = Math.abs(number);
    held = answer;
    return later(copyOf(held, number < 0));
  }
  return r;
}

const supported = Boolean(loaded.native);
const info = loaded.native ? nativeInfo : unsupported;

// Plain names, so that `import { info, supported } from 'corvit'` finds them.
module.exports = { supported, info };
