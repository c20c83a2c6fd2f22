'use strict';
// prepareUrl on the main thread alone, then beside four busy workers: three
// calling prepareUrl and one calling a setter now and then. The ratio of the
// two costs is what sharing one identity between threads costs a reader.
//   node bench/threads.js [milliseconds per round]
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { once } = require('node:events');

const link = require('..');

const timePerRound = Number(process.argv[2] ?? 1000);
const rounds = 5;
const batch = 1000;
const target = 1.3;
const url = 'ak:https://media.example.com/live/channel1/hls/1080p/' +
  'segment-000123.ts?hdnts=exp=1766100000~acl=/live/channel1/*' +
  '~id=abcdef0123456789~hmac=0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d';

link.setMac('00:1a:2b:3c:4d:5e');
link.setSerial('sn-0042-a7');
link.setJSessionID('8f14e45fceea167a5a36dedd4bea2543');

const workerBody = `
  const link = require(${JSON.stringify(path.join(__dirname, '..'))});
  const { parentPort, workerData: { role, stop, url } } = require('node:worker_threads');
  const running = new Int32Array(stop);
  parentPort.postMessage('ready');
  let sink;
  let next = 0;
  for (let i = 0; Atomics.load(running, 0) === 0; ++i) {
    if (role === 'reader') {
      sink = link.prepareUrl(url);
    } else if (Date.now() >= next) {
      // A new session now and then, as an application would set one.
      link.setJSessionID(i & 1 ? '8f14e45fceea167a5a36dedd4bea2540'
        : '8f14e45fceea167a5a36dedd4bea2543');
      next = Date.now() + 1;
    }
  }
  parentPort.postMessage(typeof sink);`;

// Median nanoseconds per call over samples of `batch` calls for `ms`.
function measure(ms) {
  const samples = [];
  let sink;
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < batch; i++) sink = link.prepareUrl(url);
    samples.push(Number(process.hrtime.bigint() - start) / batch);
  }
  if (sink === undefined) throw new Error('no result');
  return samples.sort((a, b) => a - b)[samples.length >> 1];
}

async function busy(ms) {
  const stop = new SharedArrayBuffer(4);
  const roles = ['reader', 'reader', 'reader', 'setter'];
  const workers = roles.map((role) => new Worker(workerBody,
    { eval: true, workerData: { role, stop, url } }));
  await Promise.all(workers.map((worker) => once(worker, 'message')));
  const cost = measure(ms);
  Atomics.store(new Int32Array(stop), 0, 1);
  await Promise.all(workers.map((worker) => once(worker, 'exit')));
  return cost;
}

async function main() {
  measure(200); // warm-up
  const ratios = [];
  const alone = [];
  const beside = [];
  for (let round = 0; round < rounds; round++) {
    console.error(`round ${round + 1} of ${rounds}`);
    alone.push(measure(timePerRound));
    beside.push(await busy(timePerRound));
    ratios.push(beside.at(-1) / alone.at(-1));
  }
  const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
  const ratio = median(ratios);
  console.table([{
    case: 'prepareUrl, marked, main thread',
    'alone ns': median(alone).toFixed(1),
    'beside 4 busy workers ns': median(beside).toFixed(1),
    'beside / alone': ratio.toFixed(3),
    target: `<= ${target} ${ratio <= target ? 'met' : 'MISSED'}`,
  }]);
  console.log(`node ${process.version}, threads.js, ${rounds} rounds of ` +
    `${timePerRound} ms per side; medians of samples of ${batch} calls`);
}

main();
