'use strict';
// What a call costs through each interface at the least: a function that
// returns its argument, over the engine's own interface and over Node-API
// (bench/call-floor), in the same process and rounds.
//   node bench/call-cost.js [rounds]
const path = require('node:path');

const release = path.join(__dirname, 'call-floor', 'build', 'Release');
const echoes = {
  v8: require(path.join(release, 'v8_echo.node')).echo,
  napi: require(path.join(release, 'napi_echo.node')).echo,
};
const rounds = Number(process.argv[2] ?? 15);
const batch = 200000;
const url = 'https://media.example.com/live/channel1/hls/1080p/segment-000123.ts';

// One loop function per interface, so that each call site sees one target;
// each of its own text, since the engine shares what it compiled between
// functions made from the same text, type feedback included.
const loops = Object.fromEntries(Object.keys(echoes).map((name) => [name, new Function(
  'echo', 'arg', 'batch', `// ${name}
    let result;
    for (let i = 0; i < batch; i++) result = echo(arg);
    return result;`)]));
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

const ns = { v8: [], napi: [] };
for (let round = 0; round < rounds; round++) {
  for (const name of Object.keys(echoes)) {
    const start = process.hrtime.bigint();
    loops[name](echoes[name], url, batch);
    ns[name].push(Number(process.hrtime.bigint() - start) / batch);
  }
}
const extra = median(ns.napi.map((value, round) => value - ns.v8[round]));
console.log(`node ${process.version}: a call that returns its argument costs ` +
  `${median(ns.v8).toFixed(1)} ns over V8's interface, ${median(ns.napi).toFixed(1)} ns ` +
  `over Node-API: ${extra.toFixed(1)} ns more (median of ${rounds} rounds' differences)`);
