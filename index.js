'use strict';

const path = require('path');

if (process.platform !== 'linux' || process.arch !== 'x64') {
  throw new Error(
    `corvit supports Linux on x86-64 only; this is ${process.platform} on ${process.arch}`);
}

const native = require(path.join(__dirname, 'build', 'Release', 'Corvit.node'));

module.exports = { info: native.info };
