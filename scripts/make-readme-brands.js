'use strict';

// Writes the brands table of README.md from catalogue.json: the table that
// follows the heading "## Brands", one row per brand in number order, with
// its id, name, type, layer, the id it refines and the systemd-detect-virt
// ids that name the same product. `node scripts/make-readme-brands.js`
// rewrites it (npm run catalogue does); the README's tests check that it is
// current.

const fs = require('fs');
const path = require('path');

const heading = '## Brands';

function brandsTable(catalogue) {
  const { list, listCvm } = catalogue.systemdDetectVirt;
  const systemdIds = new Map();
  for (const { id, brand } of [...list, ...listCvm]) {
    if (brand) systemdIds.set(brand, [...(systemdIds.get(brand) || []), id]);
  }
  const code = (text) => (text ? `\`${text}\`` : '-');
  return [
    '| No. | Id | Brand | Type | Layer | Refines | systemd-detect-virt |',
    '|---|---|---|---|---|---|---|',
    ...catalogue.brands.map((b) => `| ${[
      b.number, code(b.id), b.name, b.type, b.layer === 'none' ? '-' : b.layer, code(b.refines),
      (systemdIds.get(b.id) || []).map(code).join(', ') || '-',
    ].join(' | ')} |`),
  ];
}

// README's text with the table under the heading replaced.
function withBrandsTable(readme, catalogue) {
  const start = readme.indexOf(`\n${heading}\n`);
  if (start < 0) throw new Error(`README.md has no heading "${heading}"`);
  const lines = readme.slice(start + 1).split('\n');
  const first = lines.findIndex((l) => l.startsWith('|'));
  let last = first;
  while (last < lines.length && lines[last].startsWith('|')) last++;
  if (first < 0 || lines.slice(1, first).some((l) => l.startsWith('#'))) {
    throw new Error(`README.md has no table under "${heading}"`);
  }
  lines.splice(first, last - first, ...brandsTable(catalogue));
  return readme.slice(0, start + 1) + lines.join('\n');
}

if (require.main === module) {
  const root = path.join(__dirname, '..');
  const file = path.join(root, 'README.md');
  const catalogue = JSON.parse(fs.readFileSync(path.join(root, 'catalogue.json'), 'utf8'));
  fs.writeFileSync(file, withBrandsTable(fs.readFileSync(file, 'utf8'), catalogue));
}

module.exports = { brandsTable, withBrandsTable };
