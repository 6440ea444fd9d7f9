#!/usr/bin/env node
'use strict';

// The corvit command: runs info() once and prints a short summary, the
// result object as JSON, or (with --vm, --container or --cvm, as
// systemd-detect-virt does) only the id of one layer, or that layer's chain.
// Exit status 0 when something was detected, 1 when not, 2 for a usage error
// and 3 when detection could not run or its answer could not be written.
//
// Each run pays only for what it prints: catalogue.json is read only where
// names are checked, a layer's kind is asked or a list is printed; colour,
// the summary's tables and the version are worked out only when shown; and
// the answer is written straight to the file descriptor, so that nothing is
// left in a buffer when the process ends.

const fs = require('fs');
const path = require('path');

const EXIT_DETECTED = 0;
const EXIT_NOT_DETECTED = 1;
const EXIT_USAGE = 2;
const EXIT_FAILURE = 3;

const OPTIONS = [
  { name: 'json', help: 'print the result object (with --list or --catalogue: the catalogue) as JSON' },
  { name: 'explain', help: 'show the evidence: what each detected technique read and saw, and how the score and layers came about' },
  { name: 'vm', short: 'v', help: 'print only the id of the virtual-machine layer, or "none"' },
  { name: 'container', short: 'c', help: 'print only the id of the container or sandbox layer, or "none"' },
  { name: 'cvm', help: 'print only the id of the confidential-computing layer, or "none"' },
  { name: 'chain', help: 'with --vm, --container or --cvm: that id, then the id of each brand it refines, on one line' },
  { name: 'quiet', short: 'q', help: 'print nothing; only the exit status tells' },
  { name: 'settings', value: 'NAME[,NAME]', help: 'switch on these settings' },
  { name: 'only', value: 'NAME[,NAME]', help: 'run only these techniques' },
  { name: 'disable', value: 'NAME[,NAME]', help: 'leave these techniques out' },
  { name: 'all', help: 'run every technique (techniques: "ALL")' },
  { name: 'list', help: 'print the ids that --vm and --container can print, one per line, then exit' },
  { name: 'list-cvm', help: 'print the ids that --cvm can print, one per line, then exit' },
  { name: 'catalogue', help: 'list the techniques, settings and brands, and what systemd-detect-virt\'s ids are here, then exit' },
  { name: 'help', short: 'h', help: 'show this help, then exit' },
  { name: 'version', help: 'print the version, then exit' },
];

const LAYER_FLAGS = ['vm', 'container', 'cvm'];
const LAYER_OF_FLAG = { vm: 'vm', container: 'container', cvm: 'confidential' };

class UsageError extends Error {}

// catalogue.json, read on first need: most runs need none of it.
let catalogueRead = null;
function catalogue() {
  if (!catalogueRead) catalogueRead = JSON.parse(fs.readFileSync(path.join(__dirname, '..', 'catalogue.json'), 'utf8'));
  return catalogueRead;
}

// --- Output -----------------------------------------------------------------

// Writes all of text to a file descriptor before returning, so that the
// process may end the moment it returns: output into a pipe is never cut.
// A descriptor that someone who shares it made non-blocking refuses what it
// cannot take now (EAGAIN): wait a millisecond and write the rest.
function writeAll(fd, text) {
  const bytes = Buffer.from(text);
  let done = 0;
  let pause = null;
  while (done < bytes.length) {
    try {
      done += fs.writeSync(fd, bytes, done, bytes.length - done);
    } catch (err) {
      if (err.code !== 'EAGAIN') throw err;
      pause = pause || new Int32Array(new SharedArrayBuffer(4));
      Atomics.wait(pause, 0, 0, 1);
    }
  }
}

function fail(code, message) {
  try {
    writeAll(2, `corvit: ${String(message).replace(/^corvit: /, '')}\n`);
  } catch {
    // Standard error is gone too: the status alone tells.
  }
  process.exitCode = code;
}

// An answer that cannot be written (a reader that went away, a full disk)
// is a failure, never "not detected". It is said once on standard error,
// but for a pipe whose reader has gone (EPIPE, as with "corvit | head -c0"),
// where silence is what command lines expect. A standard error that cannot
// be written either changes nothing.
function print(args, text) {
  if (args.quiet) return true;
  try {
    writeAll(1, text);
    return true;
  } catch (err) {
    if (err.code === 'EPIPE') process.exitCode = EXIT_FAILURE;
    else fail(EXIT_FAILURE, `cannot write to standard output: ${err.message}`);
    return false;
  }
}

// --- Arguments --------------------------------------------------------------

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

const validOptions = () => `valid options: ${OPTIONS.map((o) => `--${o.name}`).join(', ')}`;

function unknownName(kind, name, option, valid) {
  const near = valid.find((v) => v.toLowerCase() === name.toLowerCase());
  return new UsageError([
    `unknown ${kind} "${name}" in ${option}${near ? ` (names are case-sensitive: did you mean "${near}"?)` : ''}`,
    `valid ${kind} names:`,
    wrapList(valid, '  '),
  ].join('\n'));
}

// The names of --settings, --only and --disable, checked against the catalogue.
function splitNames(option, value) {
  const c = catalogue();
  const [kind, valid] = option === 'settings' ? ['setting', c.settings] : ['technique', c.techniques.map((t) => t.name)];
  const names = value.split(',').map((s) => s.trim());
  for (const name of names) {
    if (name === '') throw new UsageError(`--${option} has an empty name in "${value}"`);
    if (!valid.includes(name)) throw unknownName(kind, name, `--${option}`, valid);
  }
  return names;
}

// The arguments, as getopt_long reads them: --name, --name=value or
// --name value for an option that takes names, one-letter options alone or
// grouped (-qv), and "--" to end the options. Nothing may follow but options.
function readArgs(argv) {
  const args = { settings: [], only: [], disable: [] };
  let ended = false;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (!ended && arg === '--') {
      ended = true;
    } else if (ended || arg.length < 2 || arg[0] !== '-') {
      throw new UsageError(`unexpected argument "${arg}"\n${validOptions()}`);
    } else if (arg[1] === '-') {
      const eq = arg.indexOf('=');
      const name = arg.slice(2, eq < 0 ? arg.length : eq);
      const option = OPTIONS.find((o) => o.name === name);
      if (!option) throw new UsageError(`unknown option "--${name}"\n${validOptions()}`);
      if (!option.value) {
        if (eq >= 0) throw new UsageError(`--${name} takes no value`);
        args[name] = true;
      } else {
        const value = eq >= 0 ? arg.slice(eq + 1) : argv[++i];
        if (value === undefined) throw new UsageError(`--${name} needs a value: --${name} ${option.value}`);
        args[name].push(...splitNames(name, value));
      }
    } else {
      for (const letter of arg.slice(1)) {
        const option = OPTIONS.find((o) => o.short === letter);
        if (!option) throw new UsageError(`unknown option "-${letter}"\n${validOptions()}`);
        args[option.name] = true;
      }
    }
  }
  checkCombinations(args);
  return args;
}

function checkCombinations(args) {
  if (args.all && (args.only.length || args.disable.length)) {
    throw new UsageError('--all runs every technique and cannot be combined with --only or --disable');
  }
  const layers = LAYER_FLAGS.filter((f) => args[f]);
  if (layers.length > 1) throw new UsageError('--vm, --container and --cvm ask for one layer each: give one of them');
  const lists = ['list', 'list-cvm', 'catalogue'].filter((f) => args[f]);
  if (lists.length > 1) throw new UsageError('--list, --list-cvm and --catalogue print one list each: give one of them');
  const [layer] = layers;
  if (layer && (args.json || args.explain || lists.length)) {
    throw new UsageError(`--${layer} prints one id and cannot be combined with --json, --explain, --list, --list-cvm or --catalogue`);
  }
  if (args.chain && !layer) throw new UsageError('--chain goes with --vm, --container or --cvm');
  if (args['list-cvm'] && args.json) throw new UsageError('--list-cvm prints ids one per line and cannot be combined with --json');
}

// The options object of info() that the command line asks for. The summary
// shows the score, which comes with the evidence.
function infoOptions(args) {
  const options = {};
  if (args.explain || !(args.json || args.quiet || LAYER_FLAGS.some((f) => args[f]))) options.explain = true;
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

// --- Help and lists ---------------------------------------------------------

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
    `Settings: ${catalogue().settings.join(', ')}`,
    'Technique names: as "corvit --catalogue" shows them.',
    '',
    'In a script, whatever brand refines KVM (a cloud, Firecracker):',
    '  case " $(corvit --vm --chain) " in *" kvm "*) echo "KVM underneath" ;; esac',
    '',
    'Exit status:',
    '  0  detected: info() says isVM is true (with --vm, --container or --cvm: that layer was found)',
    '  1  not detected',
    '  2  usage error: an unknown option, setting or technique name',
    '  3  failure: the native module did not load, info() failed, or the answer could not be written',
    '',
  ].join('\n');
}

// The ids of the brands that can be a layer of these kinds, in the
// registry's order, after "none".
function layerIds(kinds) {
  return ['none', ...kinds.flatMap((k) => catalogue().brands.filter((b) => b.layer === k).map((b) => b.id))]
    .join('\n') + '\n';
}

function catalogueText() {
  const c = catalogue();
  const lines = ['Techniques',
    `  ${'No.'.padStart(3)}  ${'Name'.padEnd(20)} ${'Points'.padStart(6)}  Probe  ${'Privileges'.padEnd(12)}  Runs on`];
  for (const t of c.techniques) {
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
    `Settings: ${c.settings.join(', ')}`,
    '',
    'Brands (Layer: what --vm, --container or --cvm print it for; Refines: the next id of its chain)',
    `  ${'No.'.padStart(3)}  ${'Id'.padEnd(20)} ${'Layer'.padEnd(12)} ${'Refines'.padEnd(16)} ${'Name'.padEnd(38)} Type`);
  for (const b of c.brands) {
    lines.push(`  ${String(b.number).padStart(3)}  ${b.id.padEnd(20)} ${b.layer.padEnd(12)} ${(b.refines || '-').padEnd(16)} ` +
      `${b.name.padEnd(38)} ${b.type}`);
  }
  const s = c.systemdDetectVirt;
  lines.push('',
    'systemd-detect-virt\'s ids (--list, then --list-cvm) and the brand of each',
    '("-": no brand of Corvit\'s names that product; a layer names it when its chain holds the brand)',
    `  ${'none'.padEnd(16)} none`);
  for (const e of [...s.list, ...s.listCvm]) lines.push(`  ${e.id.padEnd(16)} ${e.brand || '-'}`);
  return lines.join('\n') + '\n';
}

function catalogueJson() {
  const { techniques, settings, brands } = catalogue();
  return JSON.stringify({ techniques, settings, brands }, null, 2) + '\n';
}

// --- The answer -------------------------------------------------------------

// Colour as the stream itself would have it (NO_COLOR, FORCE_COLOR,
// TERM=dumb and the like, by node's own rules): on a terminal, or wherever
// FORCE_COLOR asks for it. A pipe or a file is no terminal, which fstat
// tells without loading the terminal module.
function wantsColour() {
  const forced = process.env.FORCE_COLOR !== undefined;
  let terminal = false;
  try {
    terminal = fs.fstatSync(1).isCharacterDevice() && require('tty').isatty(1);
  } catch {
    // No standard output to ask: no terminal.
  }
  return (terminal || forced) && require('tty').WriteStream.prototype.hasColors();
}

function painter(enabled) {
  const code = (open) => (text) => (enabled ? `\x1b[${open}m${text}\x1b[0m` : text);
  return { bold: code('1'), dim: code('2'), red: code('31'), green: code('32'), cyan: code('36') };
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
  const flag = LAYER_FLAGS.find((f) => args[f]);
  if (flag) {
    const kindOf = new Map(catalogue().brands.map((b) => [b.id, b.layer]));
    const layer = result.layers.find((l) => kindOf.get(l.id) === LAYER_OF_FLAG[flag]);
    const text = layer ? (args.chain ? layer.chain.join(' ') : layer.id) : 'none';
    return { text: `${text}\n`, status: layer ? EXIT_DETECTED : EXIT_NOT_DETECTED };
  }
  const status = result.isVM ? EXIT_DETECTED : EXIT_NOT_DETECTED;
  if (args.quiet) return { text: '', status };
  if (args.json) return { text: JSON.stringify(result, null, 2) + '\n', status };
  const colour = wantsColour();
  return { text: summaryText(result, colour, args.explain) + (args.explain ? explainText(result, colour) : ''), status };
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
  if (args.help) return void print(args, helpText());
  if (args.version) return void print(args, `${require('../package.json').version}\n`);
  if (args.list) return void print(args, args.json ? catalogueJson() : layerIds(['vm', 'container']));
  if (args['list-cvm']) return void print(args, layerIds(['confidential']));
  if (args.catalogue) return void print(args, args.json ? catalogueJson() : catalogueText());

  let corvit;
  try {
    corvit = require('../index.js');
  } catch (err) {
    fail(EXIT_FAILURE, err.message);
    return;
  }
  corvit.info(infoOptions(args)).then((result) => {
    const { text, status } = answer(result, args);
    if (print(args, text)) process.exitCode = status;
    // All of it is written: end now, without tearing down node's
    // environment first (the 'exit' event still ends any running tool).
    process.exit();
  }, (err) => fail(EXIT_FAILURE, err && err.message ? err.message : String(err)));
}

main(process.argv.slice(2));
