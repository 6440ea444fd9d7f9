#!/usr/bin/env node
'use strict';

const { info } = require('..');

info().then((result) => {
  process.stdout.write(JSON.stringify(result, null, 2) + '\n');
}, (err) => {
  process.stderr.write(`corvit: ${err.message}\n`);
  process.exitCode = 2;
});
