'use strict';
// Per-call cost of each export from JavaScript, beside the JavaScript that
// an application would write instead, measured in the same run.
//   node bench/calls.js [milliseconds per case]
const { createHash } = require('node:crypto');
const path = require('node:path');

const link = require('..');
const floor = require('./floor/build/Release/floor.node');

const timePerCase = Number(process.argv[2] ?? 2000);
const batch = 1000; // calls per sample: a single call is below timer noise

// The plain JavaScript equivalent.
const plain = {
  mac: '', serial: '', sessionId: '', hash: '',
  setMac(value) {
    if (value) this.mac = value.replace(/[:-]/g, '').toUpperCase();
    this.updateHash();
  },
  setSerial(value) {
    if (value) this.serial = value.toUpperCase();
    this.updateHash();
  },
  setJSessionID(value) {
    if (value) this.sessionId = value.toUpperCase();
    this.updateHash();
  },
  updateHash() {
    if (!this.serial || !this.mac || !this.sessionId) return;
    const algorithm = '02468ACE'.includes(this.sessionId.at(-1)) ? 'sha1' : 'md5';
    this.hash = createHash(algorithm)
      .update(this.serial + this.mac + this.sessionId).digest('hex');
  },
  prepareUrl(url) {
    if (!url.startsWith('ak:')) return url;
    const rest = url.slice(3);
    const at = rest.indexOf('?hdnts=');
    if (at < 0) return rest;
    return `${rest.slice(0, at)}?hdnts=data=${this.hash}~${rest.slice(at + 7)}`;
  },
};

for (const target of [link, plain]) {
  target.setMac('00:1a:2b:3c:4d:5e');
  target.setSerial('sn-0042-a7');
  target.setJSessionID('8f14e45fceea167a5a36dedd4bea2543');
}

const md5Ids = ['8f14e45fceea167a5a36dedd4bea2541', '8f14e45fceea167a5a36dedd4bea2543'];
const sha1Ids = ['8f14e45fceea167a5a36dedd4bea2540', '8f14e45fceea167a5a36dedd4bea2542'];
const markedUrl = 'ak:https://media.example.com/live/channel1/hls/1080p/' +
  'segment-000123.ts?hdnts=exp=1766100000~acl=/live/channel1/*' +
  '~id=abcdef0123456789~hmac=0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d';
const unmarkedUrl = markedUrl.slice(3);

let sink;
const loop = (call) => () => {
  for (let i = 0; i < batch; i++) sink = call(i);
};

// Every case is judged against the JavaScript beside it. The floor, the
// least native call that reads a string and returns a new one
// (bench/floor), is shown for the URLs as a second reference.
const cases = [
  { name: 'setter, MD5 hash', native: loop((i) => link.setJSessionID(md5Ids[i & 1])),
    plain: loop((i) => plain.setJSessionID(md5Ids[i & 1])), target: 0.3 },
  { name: 'setter, SHA-1 hash', native: loop((i) => link.setJSessionID(sha1Ids[i & 1])),
    plain: loop((i) => plain.setJSessionID(sha1Ids[i & 1])), target: 0.3 },
  { name: `prepareUrl, marked (${markedUrl.length} B)`,
    native: loop(() => link.prepareUrl(markedUrl)),
    plain: loop(() => plain.prepareUrl(markedUrl)),
    floor: loop(() => floor.echo(markedUrl)), target: 1.1 },
  // The JavaScript returns its argument here, which costs next to nothing:
  // the native call costs a few times that.
  { name: `prepareUrl, unmarked (${unmarkedUrl.length} B)`,
    native: loop(() => link.prepareUrl(unmarkedUrl)),
    plain: loop(() => plain.prepareUrl(unmarkedUrl)),
    floor: loop(() => floor.echo(unmarkedUrl)), target: 3.0 },
];

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

// The machines are shared and their speed drifts, so the cases run in
// several short rounds, each measuring every case and its alternatives
// back to back; a ratio is taken within a round, and the median over the
// rounds is reported.
async function main() {
  const { Bench } = await import('tinybench');
  const rounds = 5;
  const perCall = new Map();
  const tasks = cases.reduce((n, c) => n + (c.floor ? 3 : 2), 0);
  console.error(`${rounds} rounds of ${tasks} tasks, about ` +
    `${Math.round((timePerCase * cases.length * 3) / 1000)} s in all`);
  for (let round = 0; round < rounds; round++) {
    console.error(`round ${round + 1} of ${rounds}`);
    const bench = new Bench({ time: timePerCase / rounds, warmupTime: 50 });
    for (const c of cases) {
      for (const side of ['native', 'plain', 'floor']) {
        if (c[side]) bench.add(`${c.name} | ${side}`, c[side]);
      }
    }
    await bench.run();
    for (const task of bench.tasks) {
      if (!perCall.has(task.name)) perCall.set(task.name, []);
      // Median nanoseconds per call of this round.
      perCall.get(task.name).push((task.result.latency.p50 * 1e6) / batch);
    }
  }

  const ns = (c, side) => median(perCall.get(`${c.name} | ${side}`));
  const ratio = (c, side) => {
    const native = perCall.get(`${c.name} | native`);
    const other = perCall.get(`${c.name} | ${side}`);
    return median(native.map((value, round) => value / other[round]));
  };
  const rows = cases.map((c) => {
    const row = {
      case: c.name,
      'native ns': ns(c, 'native').toFixed(1),
      'JavaScript ns': ns(c, 'plain').toFixed(1),
      'native / JavaScript': ratio(c, 'plain').toFixed(3),
    };
    if (c.floor) {
      row['floor ns'] = ns(c, 'floor').toFixed(1);
      row['native / floor'] = ratio(c, 'floor').toFixed(3);
    }
    const judged = ratio(c, 'plain');
    row['target (native / JavaScript)'] =
      `<= ${c.target} ${judged <= c.target ? 'met' : 'MISSED'}`;
    return row;
  });
  console.table(rows);
  console.log(`node ${process.version}, ${path.basename(__filename)}, ` +
    `${timePerCase} ms per case in ${rounds} rounds; medians of samples of ` +
    `${batch} calls, ratios as the median of the rounds' ratios`);
  if (sink === Symbol.for('never')) console.log(sink);
}

main();
