#!/usr/bin/env node
'use strict';

// The corvit command: runs info() once and prints a short summary, the
// result object as JSON, or (with --vm or --container, as systemd-detect-virt
// does) only the identifier of one layer. Exit status 0 when something was
// detected, 1 when not, 2 for a usage error and 3 when detection could not
// run or its answer could not be written.

const path = require('path');
const tty = require('tty');
const { parseArgs } = require('util');
const catalogue = require('../catalogue.json');
const { version } = require('../package.json');

const EXIT_DETECTED = 0;
const EXIT_NOT_DETECTED = 1;
const EXIT_USAGE = 2;
const EXIT_FAILURE = 3;

const techniqueNames = catalogue.techniques.map((t) => t.name);
const layerOf = new Map(catalogue.brands.map((b) => [b.id, b.layer]));

const OPTIONS = [
  { name: 'json', help: 'print the result object (or the list) as JSON' },
  { name: 'explain', help: 'show the evidence: what each detected technique read and saw, and how the score and layers came about' },
  { name: 'vm', help: 'print only the id of the virtual-machine layer, or "none"' },
  { name: 'container', help: 'print only the id of the container or sandbox layer, or "none"' },
  { name: 'quiet', short: 'q', help: 'print nothing; only the exit status tells' },
  { name: 'settings', value: 'NAME[,NAME]', help: 'switch on these settings' },
  { name: 'only', value: 'NAME[,NAME]', help: 'run only these techniques' },
  { name: 'disable', value: 'NAME[,NAME]', help: 'leave these techniques out' },
  { name: 'all', help: 'run every technique (techniques: "ALL")' },
  { name: 'list', help: 'list techniques, settings and brands with their ids, then exit' },
  { name: 'help', short: 'h', help: 'show this help, then exit' },
  { name: 'version', help: 'print the version, then exit' },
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
  const names = OPTIONS.map((o) => (o.short ? `-${o.short}, ` : '    ') + `--${o.name}` + (o.value ? ` ${o.value}` : ''));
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
    'Technique names and brand ids: as "corvit --list" shows them.',
    '',
    'Exit status:',
    '  0  detected: info() says isVM is true (with --vm or --container: that layer was found)',
    '  1  not detected',
    '  2  usage error: an unknown option, setting or technique name',
    '  3  failure: the native module did not load, info() failed, or the answer could not be written',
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

const NAME_LISTS = {
  settings: ['setting', catalogue.settings],
  only: ['technique', techniqueNames],
  disable: ['technique', techniqueNames],
};

// The arguments, read by util.parseArgs; its tokens are checked here, so
// that each mistake gets a message that names the valid choices.
function readArgs(argv) {
  const config = Object.fromEntries(OPTIONS.map((o) => [o.name, {
    type: o.value ? 'string' : 'boolean', ...(o.short ? { short: o.short } : {}), multiple: Boolean(o.value) }]));
  const { tokens } = parseArgs({ args: argv, options: config, strict: false, allowPositionals: true, tokens: true });
  const args = { settings: [], only: [], disable: [] };
  for (const token of tokens) {
    if (token.kind === 'positional') throw new UsageError(`unexpected argument "${token.value}"\n` +
      `valid options: ${OPTIONS.map((o) => `--${o.name}`).join(', ')}`);
    if (token.kind !== 'option') continue;  // the "--" that ends the options
    const option = OPTIONS.find((o) => o.name === token.name);
    const flag = token.rawName;
    if (!option) throw new UsageError(`unknown option "${flag}"\nvalid options: ${OPTIONS.map((o) => `--${o.name}`).join(', ')}`);
    if (!option.value) {
      if (token.inlineValue) throw new UsageError(`--${option.name} takes no value`);
      args[option.name] = true;
    } else {
      if (token.value === undefined) throw new UsageError(`--${option.name} needs a value: --${option.name} ${option.value}`);
      const [kind, valid] = NAME_LISTS[option.name];
      args[option.name].push(...splitNames(token.value, `--${option.name}`, kind, valid));
    }
  }
  if (args.all && (args.only.length || args.disable.length)) {
    throw new UsageError('--all runs every technique and cannot be combined with --only or --disable');
  }
  if (args.vm && args.container) throw new UsageError('--vm and --container ask for one layer each: give one of them');
  if ((args.vm || args.container) && (args.json || args.list || args.explain)) {
    throw new UsageError(`--${args.vm ? 'vm' : 'container'} prints one id and cannot be combined with --json, --list or --explain`);
  }
  return args;
}

// The options object of info() that the command line asks for. The summary
// shows the score, which comes with the evidence.
function infoOptions(args) {
  const options = {};
  if (args.explain || !(args.json || args.vm || args.container)) options.explain = true;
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

// Colour as the stream itself would have it (NO_COLOR, FORCE_COLOR,
// TERM=dumb and the like, by node's own rules): on a terminal, or wherever
// FORCE_COLOR asks for it.
function wantsColour(stream) {
  if (stream.isTTY) return stream.hasColors();
  return process.env.FORCE_COLOR !== undefined && tty.WriteStream.prototype.hasColors.call(stream);
}

function painter(enabled) {
  const code = (open) => (text) => (enabled ? `\x1b[${open}m${text}\x1b[0m` : text);
  return { bold: code('1'), dim: code('2'), red: code('31'), green: code('32'), cyan: code('36') };
}

function listText() {
  const lines = ['Techniques',
    `  ${'No.'.padStart(3)}  ${'Name'.padEnd(20)} ${'Points'.padStart(6)}  Probe  ${'Privileges'.padEnd(12)}  Runs on`];
  for (const t of catalogue.techniques) {
    const here = t.probe && t.architectures.includes(process.arch);
    lines.push(`  ${String(t.number).padStart(3)}  ${t.name.padEnd(20)} ${String(t.points).padStart(6)}  ` +
      `${(here ? 'yes' : 'no').padEnd(5)}  ${(t.privileges === 'none' ? '-' : t.privileges).padEnd(12)}  ` +
      `${t.architectures.length ? t.architectures.join(', ') : '-'}`);
  }
  lines.push('',
    `Probe "no": the technique never runs here (${process.arch}): it belongs to another operating system,`,
    'or its probe runs only on the processors that "Runs on" names.',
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

// "Podman (Container) in KVM (Hypervisor (Type 1))", innermost first.
function layersText(layers) {
  return layers.length ? layers.map((l) => `${l.brand} (${l.type})`).join(' in ') : 'none';
}

function summaryText(result, colour, explain) {
  const c = painter(colour);
  const width = 20;
  const filled = Math.floor((result.percentage * width) / 100);
  const bar = `[${c.cyan('#'.repeat(filled))}${'-'.repeat(width - filled)}]`;
  const verdict = result.isVM ? c.bold(c.red('detected')) : c.bold(c.green('not detected'));
  const lines = [
    `Verdict      ${verdict} (isVM: ${result.isVM})`,
    `Brand        ${result.brand}`,
    `Type         ${result.type}`,
    `Conclusion   ${result.conclusion}`,
    `Percentage   ${bar} ${result.percentage}%`,
    `Layers       ${layersText(result.layers)}`,
    '',
  ];
  if (result.detectedTechniques.length === 0) {
    lines.push(`Detected techniques: none (the verdict needs ${result.threshold} points)`);
  } else {
    lines.push(`Detected techniques: ${result.detectedTechniques.length}, ${result.score} points ` +
      `(the verdict needs ${result.threshold})`);
    if (explain) return lines.join('\n') + '\n';  // the evidence lists them
    const nameWidth = Math.max(...result.evidence.map((e) => e.technique.length));
    for (const e of result.evidence) {
      lines.push(`  ${e.technique.padEnd(nameWidth)}  ${c.dim(String(e.points).padStart(3))}`);
    }
  }
  return lines.join('\n') + '\n';
}

// The brands a technique's votes counted for: "qemu, kvm", "docker x2".
function votesText(brands) {
  return brands.map((b) => (b.votes > 1 ? `${b.id} x${b.votes}` : b.id)).join(', ') || '-';
}

// The evidence as a table, then the score against the threshold and each
// layer with the techniques that support it.
function explainText(result, colour) {
  const c = painter(colour);
  const rows = result.evidence.map((e) => [e.technique, String(e.points), votesText(e.brands), e.weight, e.source, e.seen]);
  const head = ['Technique', 'Points', 'Brands', 'Weight', 'Source', 'Seen'];
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => r[i].length)));
  const row = (cells) => cells.map((cell, i) => (i === 1 ? cell.padStart(widths[i]) : cell.padEnd(widths[i])))
    .join('  ').trimEnd();
  const lines = ['', 'Evidence'];
  if (rows.length === 0) {
    lines.push('  no technique found anything');
  } else {
    lines.push(`  ${c.bold(row(head))}`, ...rows.map((r) => `  ${row(r)}`));
  }
  const reached = result.score >= result.threshold;
  lines.push('', `Score        ${result.score} ${reached ? '>=' : '<'} ${result.threshold}, the threshold: ` +
    `${reached ? 'detected' : 'not detected'}`);
  if (result.layers.length === 0) {
    lines.push('Layers       none');
  } else {
    for (const [i, l] of result.layers.entries()) {
      const chain = l.chain.length > 1 ? ` (refines ${l.chain.slice(1).join(', ')})` : '';
      lines.push(`${i === 0 ? 'Layers' : ''}`.padEnd(13) + `${l.id}${chain}: ${l.techniques.join(', ') || '-'}`);
    }
  }
  return lines.join('\n') + '\n';
}

// The text to print and the exit status for an answer.
function answer(result, args) {
  const kind = args.vm ? 'vm' : args.container ? 'container' : null;
  if (kind) {
    const layer = result.layers.find((l) => layerOf.get(l.id) === kind);
    return { text: `${layer ? layer.id : 'none'}\n`, status: layer ? EXIT_DETECTED : EXIT_NOT_DETECTED };
  }
  const colour = wantsColour(process.stdout);
  const text = args.json ? JSON.stringify(result, null, 2) + '\n'
    : summaryText(result, colour, args.explain) + (args.explain ? explainText(result, colour) : '');
  return { text, status: result.isVM ? EXIT_DETECTED : EXIT_NOT_DETECTED };
}

function fail(code, message) {
  process.stderr.write(`corvit: ${String(message).replace(/^corvit: /, '')}\n`);
  process.exitCode = code;
}

function main(argv) {
  let args;
  try {
    args = readArgs(argv);
  } catch (err) {
    if (!(err instanceof UsageError)) throw err;
    fail(EXIT_USAGE, `${err.message}\nRun "corvit --help" for usage.`);
    return;
  }
  const print = (text) => { if (!args.quiet) process.stdout.write(text); };
  if (args.help) { print(helpText()); return; }
  if (args.version) { print(`${version}\n`); return; }
  if (args.list) {
    print(args.json ? JSON.stringify(listJson(), null, 2) + '\n' : listText());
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
    const { text, status } = answer(result, args);
    process.exitCode = status;
    print(text);
  }, (err) => fail(EXIT_FAILURE, err && err.message ? err.message : String(err)));
}

// An answer that cannot be written (a reader that went away, a full disk)
// is a failure, never "not detected".
process.stdout.on('error', () => process.exit(EXIT_FAILURE));

main(process.argv.slice(2));
