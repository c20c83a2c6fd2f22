'use strict';
// The host keeps running at the engine's limits: results past the longest
// string, and allocations that fail.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const { constants } = require('node:buffer');
const path = require('node:path');

const link = require('..');

const limit = constants.MAX_STRING_LENGTH;
const small = 'ak:https://cdn/v?hdnts=exp=1';

test('a result past the longest string is the RangeError JavaScript gives', () => {
  link.setSerial('limit');
  link.setMac('0a:0b');
  link.setJSessionID('l1');
  const before = link.prepareUrl(small);
  const hashSize = before.length - 'https://cdn/v?hdnts=data=~exp=1'.length;
  let jsError;
  try {
    'x'.repeat(limit) + 'y'; // eslint-disable-line no-unused-expressions
  } catch (error) {
    jsError = error;
  }
  assert.ok(jsError instanceof RangeError);

  // One-byte ASCII, one-byte Latin-1, and two-byte text that goes through
  // UTF-8 at three bytes a character.
  for (const character of ['x', 'é', '€']) {
    // "ak:" + path + "?hdnts=" becomes path + "?hdnts=data=" + hash + "~".
    const pathLength = limit - 13 - hashSize;
    const atLimit = link.prepareUrl(`ak:${character.repeat(pathLength)}?hdnts=`);
    assert.equal(atLimit.length, limit, character);
    assert.equal(atLimit.slice(pathLength - 2),
      `${character.repeat(2)}?hdnts=data=${before.slice(25, 25 + hashSize)}~`);
    assert.equal(atLimit.indexOf('?'), pathLength);

    assert.throws(
      () => link.prepareUrl(`ak:${character.repeat(pathLength + 1)}?hdnts=`),
      (error) => error instanceof RangeError && error.message === jsError.message,
      character);
    assert.equal(link.prepareUrl(small), before);
  }
});

// In a process of its own, which lowers its address-space limit once the
// long strings exist, so that the module's next large allocation fails.
test('a failed allocation is a RangeError naming the function; nothing changes', () => {
  const script = `
    const { execFileSync } = require('node:child_process');
    const fs = require('node:fs');
    const link = require(${JSON.stringify(path.join(__dirname, '..'))});
    link.setSerial('s');
    link.setMac('m');
    link.setJSessionID('j1');
    const small = ${JSON.stringify(small)};
    const before = link.prepareUrl(small);
    // Flat one-byte strings of 256 Mi 'é', 512 MiB in UTF-8.
    const bytes = Buffer.alloc(2 ** 28, 0xe9);
    const value = bytes.toString('latin1');
    bytes.write('ak:', 0, 'latin1');
    bytes.write('?hdnts=1', bytes.length - 8, 'latin1');
    const url = bytes.toString('latin1');
    const kib = Number(/VmSize:\\s+(\\d+)/.exec(
      fs.readFileSync('/proc/self/status', 'utf8'))[1]);
    execFileSync('prlimit', ['--pid', String(process.pid),
      '--as=' + (kib + 96 * 1024) * 1024 + ':']);
    const outcome = (call) => {
      try { call(); return 'returned'; } catch (e) { return e.name + ': ' + e.message; }
    };
    const results = {
      buffer: outcome(() => Buffer.from(value)),
      setMac: outcome(() => link.setMac(value)),
      setSerial: outcome(() => link.setSerial(value)),
      setJSessionID: outcome(() => link.setJSessionID(value)),
      prepareUrl: outcome(() => link.prepareUrl(url)),
      unchanged: link.prepareUrl(small) === before,
    };
    process.stdout.write(JSON.stringify(results));`;
  const results = JSON.parse(execFileSync(process.execPath, ['-e', script],
    { encoding: 'utf8' }));
  assert.match(results.buffer, /^RangeError/);
  for (const name of ['setMac', 'setSerial', 'setJSessionID', 'prepareUrl']) {
    assert.equal(results[name], `RangeError: ${name}: out of memory`);
  }
  assert.equal(results.unchanged, true);
});
