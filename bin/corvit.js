#!/usr/bin/env node
'use strict';

// The corvit command: runs info() once and prints a short summary, or the
// result object as JSON. Exit status 0 when something was detected, 1 when
// not (as scripts expect from systemd-detect-virt), 2 for a usage error and 3
// when detection could not run at all.

const path = require('path');
const catalogue = require('../catalogue.json');
const { version } = require('../package.json');

const EXIT_DETECTED = 0;
const EXIT_NOT_DETECTED = 1;
const EXIT_USAGE = 2;
const EXIT_FAILURE = 3;

const { thresholds } = catalogue;
const techniqueNames = catalogue.techniques.map((t) => t.name);
const pointsOf = new Map(catalogue.techniques.map((t) => [t.name, t.points]));

const OPTIONS = [
  { flag: '--json', help: 'print the result object (or the list) as JSON' },
  { flag: '--settings', value: 'NAME[,NAME]', help: 'switch on these settings' },
  { flag: '--only', value: 'NAME[,NAME]', help: 'run only these techniques' },
  { flag: '--disable', value: 'NAME[,NAME]', help: 'leave these techniques out' },
  { flag: '--all', help: 'run every technique (techniques: "ALL")' },
  { flag: '--list', help: 'list techniques, settings and brands, then exit' },
  { flag: '--help', alias: '-h', help: 'show this help, then exit' },
  { flag: '--version', help: 'print the version, then exit' },
];

class UsageError extends Error {}

// Words joined by ", " and wrapped to lines of at most 78 characters.
function wrapList(words, indent) {
  const lines = [];
  let line = indent;
  for (const [i, word] of words.entries()) {
    const piece = word + (i + 1 < words.length ? ',' : '');
    if (line.length > indent.length && line.length + 1 + piece.length > 78) {
      lines.push(line);
      line = indent;
    }
    line += (line.length > indent.length ? ' ' : '') + piece;
  }
  lines.push(line);
  return lines.join('\n');
}

function helpText() {
  const names = OPTIONS.map((o) => (o.alias ? `${o.alias}, ` : '    ') + o.flag + (o.value ? ` ${o.value}` : ''));
  const width = Math.max(...names.map((n) => n.length)) + 2;
  const rows = OPTIONS.map((o, i) => `  ${names[i].padEnd(width)}${o.help}`);
  return [
    'Usage: corvit [options]',
    '',
    'Tells whether this process runs inside a virtual machine, an emulator, a',
    'sandbox or a container, and which one.',
    '',
    'Options:',
    ...rows,
    '',
    `Settings: ${catalogue.settings.join(', ')}`,
    'Technique names: as "corvit --list" shows them.',
    '',
    'Exit status:',
    '  0  detected: info() says isVM is true',
    '  1  not detected',
    '  2  usage error: an unknown option, setting or technique name',
    '  3  detection could not run (the native module did not load, or info() failed)',
    '',
  ].join('\n');
}

function unknownName(kind, name, option, valid) {
  const near = valid.find((v) => v.toLowerCase() === name.toLowerCase());
  return new UsageError([
    `unknown ${kind} "${name}" in ${option}${near ? ` (names are case-sensitive: did you mean "${near}"?)` : ''}`,
    `valid ${kind} names:`,
    wrapList(valid, '  '),
  ].join('\n'));
}

function splitNames(value, option, kind, valid) {
  const names = value.split(',').map((s) => s.trim());
  for (const name of names) {
    if (name === '') throw new UsageError(`${option} has an empty name in "${value}"`);
    if (!valid.includes(name)) throw unknownName(kind, name, option, valid);
  }
  return names;
}

function parseArgs(argv) {
  const args = { json: false, all: false, list: false, help: false, version: false,
    settings: [], only: [], disable: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const eq = arg.startsWith('--') ? arg.indexOf('=') : -1;
    const flag = eq > 0 ? arg.slice(0, eq) : arg;
    const option = OPTIONS.find((o) => o.flag === flag || o.alias === flag);
    if (!option) {
      const what = arg.startsWith('-') ? `unknown option "${flag}"` : `unexpected argument "${arg}"`;
      throw new UsageError(`${what}\nvalid options: ${OPTIONS.map((o) => o.flag).join(', ')}`);
    }
    let value;
    if (option.value) {
      if (eq > 0) value = arg.slice(eq + 1);
      else if (i + 1 < argv.length) value = argv[++i];
      else throw new UsageError(`${option.flag} needs a value: ${option.flag} ${option.value}`);
    } else if (eq > 0) {
      throw new UsageError(`${option.flag} takes no value`);
    }
    switch (option.flag) {
      case '--json': args.json = true; break;
      case '--all': args.all = true; break;
      case '--list': args.list = true; break;
      case '--help': args.help = true; break;
      case '--version': args.version = true; break;
      case '--settings':
        args.settings.push(...splitNames(value, '--settings', 'setting', catalogue.settings));
        break;
      case '--only': args.only.push(...splitNames(value, '--only', 'technique', techniqueNames)); break;
      case '--disable': args.disable.push(...splitNames(value, '--disable', 'technique', techniqueNames)); break;
    }
  }
  if (args.all && (args.only.length || args.disable.length)) {
    throw new UsageError('--all runs every technique and cannot be combined with --only or --disable');
  }
  return args;
}

// The options object of info() that the command line asks for.
function infoOptions(args) {
  const options = {};
  if (args.settings.length) options.settings = [...new Set(args.settings)];
  if (args.all) {
    options.techniques = 'ALL';
  } else if (args.only.length || args.disable.length) {
    options.techniques = {};
    if (args.only.length) options.techniques.only = [...new Set(args.only)];
    if (args.disable.length) options.techniques.disable = [...new Set(args.disable)];
  }
  return options;
}

function painter(enabled) {
  const code = (open) => (text) => (enabled ? `\x1b[${open}m${text}\x1b[0m` : text);
  return { bold: code('1'), dim: code('2'), red: code('31'), green: code('32'), cyan: code('36') };
}

function listText() {
  const lines = ['Techniques', `  ${'No.'.padStart(3)}  ${'Name'.padEnd(20)} ${'Points'.padStart(6)}  Probe  Privileges`];
  for (const t of catalogue.techniques) {
    lines.push(`  ${String(t.number).padStart(3)}  ${t.name.padEnd(20)} ${String(t.points).padStart(6)}  ` +
      `${(t.probe ? 'yes' : 'no').padEnd(5)}  ${t.privileges === 'none' ? '-' : t.privileges}`);
  }
  lines.push('',
    'Probe "no": the technique belongs to another operating system and never runs here.',
    'Privileges: "privileged" answers only with effective user id 0 or set-user-id,',
    '"root" only with effective user id 0, "unprivileged" only for an ordinary user;',
    'without them the technique answers false.',
    '',
    `Settings: ${catalogue.settings.join(', ')}`,
    '',
    'Brands',
    `  ${'No.'.padStart(3)}  ${'Id'.padEnd(20)} ${'Name'.padEnd(38)} Type`);
  for (const b of catalogue.brands) {
    lines.push(`  ${String(b.number).padStart(3)}  ${b.id.padEnd(20)} ${b.name.padEnd(38)} ${b.type}`);
  }
  return lines.join('\n') + '\n';
}

function listJson() {
  return { techniques: catalogue.techniques, settings: catalogue.settings, brands: catalogue.brands };
}

function summaryText(result, settings, colour) {
  const c = painter(colour);
  const width = 20;
  const filled = Math.floor((result.percentage * width) / 100);
  const bar = `[${c.cyan('#'.repeat(filled))}${'-'.repeat(width - filled)}]`;
  const verdict = result.isVM ? c.bold(c.red('detected')) : c.bold(c.green('not detected'));
  const threshold = settings.includes('HIGH_THRESHOLD') ? thresholds.high : thresholds.default;
  const score = result.detectedTechniques.reduce((sum, name) => sum + (pointsOf.get(name) || 0), 0);
  const lines = [
    `Verdict      ${verdict} (isVM: ${result.isVM})`,
    `Brand        ${result.brand}`,
    `Type         ${result.type}`,
    `Conclusion   ${result.conclusion}`,
    `Percentage   ${bar} ${result.percentage}%`,
    '',
  ];
  if (result.detectedTechniques.length === 0) {
    lines.push(`Detected techniques: none (the verdict needs ${threshold} points)`);
  } else {
    lines.push(`Detected techniques: ${result.detectedTechniques.length}, ${score} points ` +
      `(the verdict needs ${threshold})`);
    const nameWidth = Math.max(...result.detectedTechniques.map((n) => n.length));
    for (const name of result.detectedTechniques) {
      lines.push(`  ${name.padEnd(nameWidth)}  ${c.dim(String(pointsOf.get(name)).padStart(3))}`);
    }
  }
  return lines.join('\n') + '\n';
}

function fail(code, message) {
  process.stderr.write(`corvit: ${message}\n`);
  process.exitCode = code;
}

function main(argv) {
  let args;
  try {
    args = parseArgs(argv);
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    fail(EXIT_USAGE, `${err.message}\nRun "corvit --help" for usage.`);
    return;
  }
  if (args.help) { process.stdout.write(helpText()); return; }
  if (args.version) { process.stdout.write(`${version}\n`); return; }
  if (args.list) {
    process.stdout.write(args.json ? JSON.stringify(listJson(), null, 2) + '\n' : listText());
    return;
  }

  let corvit;
  try {
    corvit = require(path.join(__dirname, '..'));
  } catch (err) {
    fail(EXIT_FAILURE, err.message);
    return;
  }
  const options = infoOptions(args);
  corvit.info(options).then((result) => {
    const colour = Boolean(process.stdout.isTTY) && process.env.NO_COLOR === undefined;
    process.stdout.write(args.json ? JSON.stringify(result, null, 2) + '\n'
      : summaryText(result, options.settings || [], colour));
    process.exitCode = result.isVM ? EXIT_DETECTED : EXIT_NOT_DETECTED;
  }, (err) => fail(EXIT_FAILURE, err && err.message ? err.message : String(err)));
}

// A reader that goes away early (corvit --list | head) is not an error.
process.stdout.on('error', (err) => {
  if (err.code === 'EPIPE') process.exit(process.exitCode === undefined ? 0 : process.exitCode);
  throw err;
});

main(process.argv.slice(2));
