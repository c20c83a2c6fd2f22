'use strict';
// Ten million mixed calls; resident memory after warm-up and at the end.
//   node --expose-gc bench/soak.js [calls]
const link = require('..');

const calls = Number(process.argv[2] ?? 10_000_000);
const warmUp = Math.min(1_000_000, calls / 10);
const urls = [
  'ak:https://media.example.com/live/seg-1.ts?hdnts=exp=1766100000~hmac=0a1b',
  'https://media.example.com/vod/movie.mp4',
  'ak:https://media.example.com/no-token.m3u8',
  'ak:https://例え.jp/ü/😀?hdnts=exp=1',
];

function call(i) {
  switch (i % 8) {
    case 0: return link.setMac(`00:1a:2b:3c:4d:${(i & 0xff).toString(16)}`);
    case 1: return link.setSerial(`sn-${i % 1000}`);
    case 2: return link.setJSessionID(`session-${i.toString(36)}`);
    case 3: return link.setMac(i % 3 ? undefined : '::');
    default: return link.prepareUrl(urls[i % urls.length]);
  }
}

function residentMiB() {
  if (global.gc) global.gc();
  return process.memoryUsage().rss / 2 ** 20;
}

for (let i = 0; i < warmUp; i++) call(i);
const afterWarmUp = residentMiB();
for (let i = warmUp; i < calls; i++) call(i);
const atEnd = residentMiB();

console.log(`calls ${calls}, resident MiB after warm-up ${afterWarmUp.toFixed(2)}, ` +
  `at end ${atEnd.toFixed(2)}, growth ${(atEnd - afterWarmUp).toFixed(2)} MiB ` +
  `(target < 2 MiB${global.gc ? '' : '; run with --expose-gc for a steadier figure'})`);
