'use strict';

// The cost of a warm info() (every probe cached) next to
// fs.promises.stat('/'), the plainest call that makes a round trip through
// the host's worker pool: sequential, and with 64 calls in flight. A warm
// info() takes no pool thread (see index.js) and settles one turn of the
// event loop later. Rounds of the two alternate, and each figure is the
// median of its rounds.

const fs = require('node:fs');

async function sequential(f, n) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; i++) await f();
  return Number(process.hrtime.bigint() - t0) / 1e3 / n;
}

async function inFlight(f, n, width) {
  let left = n;
  async function lane() { while (left-- > 0) await f(); }
  const t0 = process.hrtime.bigint();
  await Promise.all(Array.from({ length: width }, lane));
  return Number(process.hrtime.bigint() - t0) / 1e3 / n;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Microseconds per call, { info: { sequential, inFlight }, stat: {...} }.
async function measureWarm(info, { rounds = 5, sequentialCalls = 20000, inFlightCalls = 100000, width = 64 } = {}) {
  const subjects = { info: () => info(), stat: () => fs.promises.stat('/') };
  await info();
  for (const f of Object.values(subjects)) {  // warm-up: JIT, pool threads
    await sequential(f, 2000);
    await inFlight(f, 10000, width);
  }
  const samples = { info: { sequential: [], inFlight: [] }, stat: { sequential: [], inFlight: [] } };
  for (let r = 0; r < rounds; r++) {
    for (const [name, f] of Object.entries(subjects)) {
      samples[name].sequential.push(await sequential(f, sequentialCalls));
      samples[name].inFlight.push(await inFlight(f, inFlightCalls, width));
    }
  }
  const out = {};
  for (const [name, s] of Object.entries(samples)) out[name] = { sequential: median(s.sequential), inFlight: median(s.inFlight) };
  out.width = width;
  return out;
}

module.exports = { measureWarm };

if (require.main === module) {
  const corvit = require('..');
  measureWarm(corvit.info).then((r) => console.log(JSON.stringify(r)));
}
