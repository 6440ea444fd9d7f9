'use strict';

// Where the native module comes from, in this order:
//   1. build/Release/Corvit.node, a build from source in this package
//      (scripts/build-from-source.js; in a clone of the repository, npm
//      install builds it);
//   2. the prebuilt module of this platform, the package @corvit/<target>
//      that the package manager installed as an optional dependency.
// When neither loads, require('corvit') still works: `supported` is false
// and info() rejects with an Error that says what is missing and how to fix
// it (missing-module.js).

// The targets that have a platform package, those that
// scripts/platform-package.js makes.
const PREBUILT_TARGETS = ['linux-x64-gnu', 'linux-arm64-gnu'];

// The prebuilt module of a target. Each require names its package in full,
// so that a bundler can follow it, and stands inside try, where esbuild and
// webpack let a package that is not installed fail at run time, not when
// they bundle.
function requirePrebuilt(target) {
  try {
    switch (target) {
      case 'linux-x64-gnu': return { native: require('@corvit/linux-x64-gnu') };
      case 'linux-arm64-gnu': return { native: require('@corvit/linux-arm64-gnu') };
      default: return {};
    }
  } catch (error) {
    return { error };
  }
}

// Node gives each CommonJS module its file name; the stand-ins that bundlers
// such as esbuild and webpack give the modules they carry have none. Inside
// a bundle, __dirname is not this package's folder (nor defined at all in
// an ES module bundle), so the build from source is not looked for there.
const bundled = typeof module.filename !== 'string';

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

// A native module is an object with info(); a bundler's loader for .node
// files may give its path instead.
function checked(native, what) {
  if (native && typeof native.info === 'function') return { native };
  return { error: new Error(`${what} gave ${native === null ? 'null' : typeof native}, not the native module`) };
}

function loadNative() {
  // What was there and did not load, for the message: { kind, package or
  // file, error }.
  const failures = [];
  // Outside a bundle: Node's require of this module, by another name, so
  // that a bundler that reads this file sees no require of a path it cannot
  // know, and warns of none.
  const load = bundled ? null : require('module').createRequire(__filename);
  if (load) {
    const file = `${__dirname}/build/Release/Corvit.node`;
    if (require('fs').existsSync(file)) {
      let r;
      try {
        r = checked(load(file), file);
      } catch (error) {
        r = { error };
      }
      if (r.native) return r;
      failures.push({ kind: 'source', file, error: r.error });
    }
  }
  // The platform packages of this operating system and processor (the
  // package manager installs only those whose libc fits).
  const base = `${process.platform}-${process.arch}`;
  for (const t of PREBUILT_TARGETS) {
    if (t !== base && !t.startsWith(`${base}-`)) continue;
    const pkg = `@corvit/${t}`;
    const r = requirePrebuilt(t);
    const result = r.native ? checked(r.native, pkg) : r;
    if (result.native) return result;
    // A package that is there and does not load (inside a bundle, whatever
    // failed), as opposed to one that is not installed.
    if (bundled || installed(load, pkg)) failures.push({ kind: 'prebuilt', package: pkg, error: result.error });
  }
  const here = target();
  if (PREBUILT_TARGETS.includes(here) && !failures.some((f) => f.kind === 'prebuilt')) {
    failures.push({ kind: 'not installed', package: `@corvit/${here}` });
  }
  const { missingModuleMessage } = require('./missing-module.js');
  return {
    error: missingModuleMessage({
      target: here,
      prebuilt: PREBUILT_TARGETS,
      failures,
      bundled,
      packageDir: bundled ? null : __dirname,
    }),
  };
}

// Whether a package is installed where this module finds its dependencies
// (in node_modules, or in yarn's Plug'n'Play map and on disk).
function installed(load, pkg) {
  try {
    load.resolve(`${pkg}/package.json`);
    return true;
  } catch {
    return false;
  }
}

let loaded;
try {
  loaded = loadNative();
} catch (error) {
  // Inside an ES module bundle, require() of what the bundle does not carry
  // may throw ("Dynamic require of ... is not supported", from esbuild).
  loaded = { error: `corvit: ${error.message}` };
}

// Node's own timers, needed once a module has loaded (and not required
// before: an ES module bundle may have no require for them).
const { setImmediate } = loaded.native ? require('timers') : {};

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
    layers: a.layers.map((l) => {
      const layer = { id: l.id, brand: l.brand, type: l.type, chain: l.chain.slice() };
      if (l.containerId !== undefined) layer.containerId = l.containerId;
      if (explain) layer.techniques = l.techniques.slice();
      return layer;
    }),
  };
  if (explain) {
    answer.evidence = a.evidence.map((e) => ({
      technique: e.technique,
      points: e.points,
      brands: e.brands.map((b) => ({ id: b.id, votes: b.votes })),
      source: e.source,
      seen: e.seen,
      weight: e.weight,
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
