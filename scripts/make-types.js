'use strict';

// Writes the unions of names in index.d.ts from catalogue.json: the part
// between the two marker lines is this script's, the rest is written by
// hand. `node scripts/make-types.js` rewrites it; the tests check that it is
// current.

const fs = require('fs');
const path = require('path');

const begin = '// The names below are written from catalogue.json by scripts/make-types.js.';
const end = '// End of the written names.';

function union(doc, name, values) {
  return [`/** ${doc} */`, `export type ${name} =`, ...values.map((v) => `  | ${JSON.stringify(v)}`)].join('\n') + ';';
}

// Ascending numbers as runs: [0, 1, 2, 5] gives "0 to 2 and 5".
function runs(numbers) {
  const parts = [];
  for (let i = 0; i < numbers.length;) {
    let j = i;
    while (j + 1 < numbers.length && numbers[j + 1] === numbers[j] + 1) j++;
    parts.push(i === j ? `${numbers[i]}` : `${numbers[i]} to ${numbers[j]}`);
    i = j + 1;
  }
  return parts.length > 1 ? `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}` : parts.join('');
}

function namesRegion(catalogue) {
  const otherOs = runs(catalogue.techniques.filter((t) => !t.probe).map((t) => t.number));
  const x64Only = catalogue.techniques.filter((t) => t.probe && !t.architectures.includes('arm64')).map((t) => t.name);
  return [
    begin,
    '',
    union('Names of the detection techniques, in flag order. Those of other operating systems ' +
      `(${otherOs}) may be named but never run here and never appear in \`detectedTechniques\`. ` +
      `These run on x64 alone, as they execute x86 instructions, and never on arm64: ${x64Only.join(', ')}.`,
    'TechniqueName', catalogue.techniques.map((t) => t.name)),
    '',
    union('Settings that change how the answer is worked out.', 'SettingName', catalogue.settings),
    '',
    union('The brands that the engine knows, one name each; "Unknown" stands for none.', 'BrandName',
      catalogue.brands.map((b) => b.name)),
    '',
    union('The stable lower-case identifier of each brand, in brand order.', 'BrandId',
      catalogue.brands.map((b) => b.id)),
    '',
    union('What kind of thing a brand is; "Unknown" also when MULTIPLE names several brands.', 'BrandType',
      [...new Set(catalogue.brands.map((b) => b.type))]),
    '',
    '/** The brands that each technique may vote for, as its registry row declares them. */',
    'export interface TechniqueVotes {',
    ...catalogue.techniques.filter((t) => t.probe).map((t) =>
      `  ${t.name}: ${t.votes.length ? t.votes.map((v) => JSON.stringify(v)).join(' | ') : 'never'};`),
    '}',
    '',
    end,
  ].join('\n');
}

// The declarations with their written part replaced by what the catalogue gives.
function withNames(declarations, catalogue) {
  const from = declarations.indexOf(begin);
  const to = declarations.indexOf(end);
  if (from < 0 || to < from) throw new Error('index.d.ts lacks the marker lines of the written names');
  return declarations.slice(0, from) + namesRegion(catalogue) + declarations.slice(to + end.length);
}

module.exports = { withNames };

if (require.main === module) {
  const root = path.join(__dirname, '..');
  const file = path.join(root, 'index.d.ts');
  const catalogue = JSON.parse(fs.readFileSync(path.join(root, 'catalogue.json'), 'utf8'));
  fs.writeFileSync(file, withNames(fs.readFileSync(file, 'utf8'), catalogue));
}
