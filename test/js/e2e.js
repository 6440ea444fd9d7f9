'use strict';

// Helpers of the end-to-end tests: running a command, a private folder of a
// test, files in it, and what info() found.
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// Whether a command runs to success within 20 s.
function succeeds(command, args, env = {}) {
  const r = spawnSync(command, args, { stdio: 'ignore', timeout: 20000, env: { ...process.env, ...env } });
  return r.status === 0;
}

// A folder removed after the test, open to every user (children that drop
// to uid 65534 read it).
function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `corvit-${prefix}-`));
  fs.chmodSync(dir, 0o755);
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A file below dir, its folders made; readable by every user.
function writeFile(dir, name, content) {
  const p = path.join(dir, name);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, content, { mode: 0o644 });
  return p;
}

// Whether info()'s result holds the technique (and, if given, names the brand).
function found(result, flag, brand) {
  assert.ok(result.detectedTechniques.includes(flag), `${flag} not in ${JSON.stringify(result)}`);
  if (brand !== undefined) assert.strictEqual(result.brand, brand);
}
function notFound(result, flag) {
  assert.ok(!result.detectedTechniques.includes(flag), `${flag} in ${JSON.stringify(result)}`);
}

module.exports = { succeeds, tempDir, writeFile, found, notFound };
