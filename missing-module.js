'use strict';

// The message of info() (and of the corvit command) when no native module
// loads: what was found, then the fixes, the one that changes nothing in the
// project first, in the words of the package manager that runs the program.
// It needs no module of Node's own, so that it can speak inside any bundle.

const WIDTH = 76;
// The oldest glibc the prebuilt modules run on (GLIBC_FLOOR of
// scripts/platform-package.js).
const GLIBC_FLOOR = '2.28';

// The package manager in use, from the user agent that npm, pnpm, yarn and
// others give the programs they run (npm_config_user_agent, such as
// "pnpm/10.4.1 npm/? node/v22.14.0 linux x64"); without one, from how this
// package was installed (yarn's Plug'n'Play, pnpm's store); else npm, not
// known for certain.
function packageManager(env, dir) {
  const m = /^([\w.-]+)\/(\d+)/.exec(env.npm_config_user_agent || '');
  if (m) {
    if (m[1] === 'yarn') return { name: Number(m[2]) >= 2 ? 'yarn-berry' : 'yarn' };
    return { name: m[1] };
  }
  if (process.versions.pnp) return { name: 'yarn-berry' };
  if (dir && /[\\/]node_modules[\\/]\.pnpm[\\/]/.test(dir)) return { name: 'pnpm' };
  return { name: 'npm', guessed: true };
}

// What each package manager that is known here calls the leaving out of
// optional dependencies, the install that puts them back, and the command
// that adds a package to the project's dependencies.
const MANAGERS = {
  npm: { omit: '--omit=optional', also: ' (nor omit=optional in .npmrc)', reinstall: 'npm install', add: 'npm install' },
  pnpm: { omit: '--no-optional', also: '', reinstall: 'pnpm install', add: 'pnpm add' },
  yarn: { omit: '--ignore-optional', also: '', reinstall: 'yarn install --check-files', add: 'yarn add' },
};

// The first line of an error, without the file it names first when that is
// the file already named (as the dynamic linker's errors do).
function firstLine(error, file) {
  const line = String(error && error.message ? error.message : error).split('\n')[0].replace(/\.$/, '');
  return file && line.startsWith(`${file}: `) ? line.slice(file.length + 2) : line;
}

// Wraps words to lines of at most WIDTH characters, each after indent.
function wrap(text, indent = '') {
  const lines = [];
  let line = '';
  for (const word of text.split(/\s+/).filter(Boolean)) {
    if (line && indent.length + line.length + 1 + word.length > WIDTH) {
      lines.push(indent + line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  if (line) lines.push(indent + line);
  return lines;
}

// A fix: its words, wrapped under a dash, and its command on a line of its
// own, never wrapped, so that it can be copied whole.
function fix(text, command) {
  const [first, ...rest] = wrap(text, '  ');
  return [`- ${first.slice(2)}`, ...rest, ...(command ? [`    ${command}`] : [])];
}

function bundleMessage(failures) {
  const seen = failures.filter((f) => f.error).map((f) => firstLine(f.error));
  return [
    ...wrap('corvit: no native module inside this bundle: a single-file bundle cannot carry ' +
      `corvit's native module, a .node file${seen.length ? ` (${seen.join('; ')})` : ''}.`),
    'To fix it, keep corvit out of the bundle and ship it beside the bundle:',
    ...fix('esbuild, on its command line:', '--external:corvit'),
    ...fix("webpack, in webpack.config.js ('module corvit' for ES module output):",
      "externals: { corvit: 'commonjs corvit' }"),
    ...wrap('Then install corvit where the bundle runs (npm install corvit), or copy node_modules/corvit ' +
      'and node_modules/@corvit beside the bundle. Corvit\'s README shows these settings under "Bundlers".'),
  ].join('\n');
}

// The message. target is this platform as the packages name it; prebuilt
// lists the targets that have a platform package; failures holds what was
// tried and did not load ({ kind: 'source' | 'prebuilt' | 'not installed',
// file or package, error }); packageDir is this package's folder, when it
// runs from it (not bundled); env holds npm_config_user_agent.
function missingModuleMessage({ target, prebuilt, failures, bundled, packageDir, env = process.env }) {
  if (!target.startsWith('linux-')) {
    return wrap(`corvit: no native module for ${target}. Corvit detects on Linux only: elsewhere ` +
      '`supported` is false and info() rejects.').join('\n');
  }
  if (bundled) return bundleMessage(failures);

  const manager = packageManager(env, packageDir);
  const known = MANAGERS[manager.name];
  const notInstalled = failures.find((f) => f.kind === 'not installed');
  const lines = wrap(`corvit: no native module for ${target}, so info() cannot run.`);
  for (const f of failures) {
    if (f.kind === 'source') {
      lines.push(...wrap(`The module built from source, ${f.file}, does not load: ${firstLine(f.error, f.file)}.`));
    } else if (f.kind === 'prebuilt') {
      lines.push(...wrap(`The prebuilt module of ${f.package} (for glibc ${GLIBC_FLOOR} or later) does not ` +
        `load: ${firstLine(f.error)}.`));
    }
  }
  if (notInstalled) {
    const left = manager.name === 'yarn-berry'
      ? 'when supportedArchitectures in .yarnrc.yml leaves this platform out'
      : `when told to omit optional dependencies${known ? ` (${manager.name}'s ${known.omit})` : ''}`;
    lines.push(...wrap(`The package ${notInstalled.package}, which holds the prebuilt module, is not ` +
      `installed. Package managers skip it ${left}, when node_modules was installed on another ` +
      'platform, or when the registry did not serve it.'));
  } else if (!prebuilt.includes(target)) {
    lines.push(...wrap(`There is no prebuilt module for ${target} (prebuilt: ${prebuilt.join(', ')}).`));
  }

  const fixes = [];
  if (notInstalled) {
    if (manager.name === 'yarn-berry') {
      fixes.push(fix('Let yarn install it here: in .yarnrc.yml, add current to each list of ' +
        'supportedArchitectures (os, cpu, libc), if it has any; then run:', 'yarn install'));
    } else if (known) {
      fixes.push(fix(`Install again, without ${known.omit}${known.also}; this changes nothing ` +
        `in package.json${manager.guessed ? ' (or run the install of the package manager you use)' : ''}:`,
      known.reinstall));
    } else {
      fixes.push(fix(`Install again with ${manager.name}, without leaving optional dependencies out.`));
    }
    if (manager.name !== 'yarn-berry') {
      const { version, optionalDependencies = {} } = require('./package.json');
      const wanted = `${notInstalled.package}@${optionalDependencies[notInstalled.package] || version}`;
      fixes.push(fix('Or, where the install must leave optional dependencies out, add the package to ' +
        `the project's dependencies (it fits ${target} alone)${known ? ':' : `: ${wanted}.`}`,
      known ? `${known.add} ${wanted}` : null));
    }
  }
  if (packageDir) {
    fixes.push(fix(`${fixes.length ? 'Or build' : 'Build'} the module from source (it needs a C++17 ` +
      'compiler, CMake 3.18 or later and npm):',
    `node ${JSON.stringify(`${packageDir}/scripts/build-from-source.js`)}`));
  }
  lines.push('To fix it:');
  for (const f of fixes) lines.push(...f);
  return lines.join('\n');
}

module.exports = { missingModuleMessage, packageManager };
