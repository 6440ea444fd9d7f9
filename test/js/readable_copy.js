'use strict';

// The command and the module copied where an ordinary user can run them,
// wherever the tree itself lies, and the way to run a program as that user.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const FILES = ['bin/corvit.js', 'index.js', 'missing-module.js', 'package.json', 'catalogue.json', 'build/Release/Corvit.node'];

// setpriv's arguments that run what follows as nobody (65534).
const asNobody = ['--reuid=65534', '--regid=65534', '--clear-groups'];
const canDrop = Boolean(process.geteuid && process.geteuid() === 0 && fs.existsSync('/usr/bin/setpriv'));

// A fresh folder holding FILES of root, every folder readable by everyone;
// remove() takes it away.
function readableCopy(root) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvit-copy-'));
  for (const f of FILES) {
    fs.mkdirSync(path.dirname(path.join(dir, f)), { recursive: true });
    fs.copyFileSync(path.join(root, f), path.join(dir, f));
  }
  for (const d of [dir, 'bin', 'build', 'build/Release']) fs.chmodSync(path.resolve(dir, d), 0o755);
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

module.exports = { asNobody, canDrop, readableCopy };
