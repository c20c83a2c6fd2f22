'use strict';
// Workers in any runtime the module loads in (Node, Deno, Bun): one
// identity across threads, whichever thread loads the module first. The
// thread suite goes further where the runtime runs it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { createHash } = require('node:crypto');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const root = path.join(__dirname, '..');
const link = require('..');
const fixture = path.join(__dirname, 'fixtures', 'worker-set.js');
const url = 'ak:a?hdnts=1';
const expectedUrl = (input, algorithm) =>
  `a?hdnts=data=${createHash(algorithm).update(input).digest('hex')}~1`;

// Runs the fixture in a worker, which sets what `calls` names and posts
// back its prepared URL.
function inWorker(calls) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(fixture, { workerData: { root, calls, url } });
    let message;
    worker.on('message', (value) => { message = value; });
    worker.on('error', reject);
    worker.on('exit', (code) => (code === 0 ? resolve(message)
      : reject(new Error(`worker exited with ${code}`))));
  });
}

// A fresh process of this runtime running `script`.
function freshProcess(script) {
  const args = process.versions.deno ? ['run', '-A', script] : [script];
  return execFileSync(process.execPath, args, { cwd: root, encoding: 'utf8' });
}

test('the main thread first, then a worker: one identity', async () => {
  link.setSerial('main');
  link.setMac('0a:0b');
  link.setJSessionID('m1');
  assert.equal(await inWorker([]), expectedUrl('MAIN0A0BM1', 'md5'));
  assert.equal(await inWorker([['setJSessionID', 'w2']]),
    expectedUrl('MAIN0A0BW2', 'sha1'));
  assert.equal(link.prepareUrl(url), expectedUrl('MAIN0A0BW2', 'sha1'));
});

test('a worker first, then the main thread: one identity', () => {
  const output = freshProcess(path.join(__dirname, 'fixtures', 'worker-first.js'));
  assert.deepEqual(JSON.parse(output), [expectedUrl('WORKERFFW3', 'md5'),
    expectedUrl('WORKERFFW4', 'sha1')]);
});
