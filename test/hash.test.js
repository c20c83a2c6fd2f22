'use strict';
// The hash end to end, against the model written with node's crypto.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createHash } = require('node:crypto');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const link = require('..');
const { LinkModel } = require('./model');

const probe = 'ak:?hdnts=';
const hashIn = (prepared) => prepared.slice('?hdnts=data='.length, -1);
const currentHash = () => hashIn(link.prepareUrl(probe));

// Runs setter calls in a process of its own, from the empty state, and
// gives the hash after each call.
function hashesFromFreshProcess(calls) {
  const script = `
    const link = require(${JSON.stringify(path.join(__dirname, '..'))});
    const hashes = [];
    for (const [name, value] of ${JSON.stringify(calls)}) {
      link[name](value);
      hashes.push(link.prepareUrl(${JSON.stringify(probe)}).slice(12, -1));
    }
    process.stdout.write(JSON.stringify(hashes));`;
  return JSON.parse(execFileSync(process.execPath, ['-e', script]));
}

function permutations(items) {
  if (items.length <= 1) return [items];
  return items.flatMap((item, i) => permutations(
    [...items.slice(0, i), ...items.slice(i + 1)]).map((rest) => [item, ...rest]));
}

test('any order of the three setters gives the digest of serial + MAC + session', () => {
  const calls = [['setSerial', 'sn-77x'], ['setMac', 'a4:5e:60:e8:1f:0b'],
    ['setJSessionID', 'node01abc4']];
  const expected = createHash('sha1').update('SN-77XA45E60E81F0BNODE01ABC4')
    .digest('hex');
  for (const order of permutations(calls)) {
    assert.deepEqual(hashesFromFreshProcess(order), ['', '', expected],
      order.map(([name]) => name).join(', '));
  }
});

test('the hash follows every setter call', async (t) => {
  const model = new LinkModel();
  const call = (name, value) => {
    assert.equal(link[name](value), undefined);
    model[name](value);
    assert.equal(currentHash(), model.hash, `${name}(${String(value)})`);
  };

  await t.test('all three set', () => {
    call('setSerial', 'SN1');
    call('setMac', '00:1a:2b:3c:4d:5e');
    assert.equal(currentHash(), '');
    call('setJSessionID', 'abc1');
    assert.equal(currentHash().length, 32);
  });

  await t.test('a new serial changes the hash at once', () => {
    const before = currentHash();
    call('setSerial', 'SN2');
    assert.notEqual(currentHash(), before);
  });

  await t.test('empty and non-string arguments leave it', () => {
    const before = currentHash();
    for (const name of ['setMac', 'setSerial', 'setJSessionID']) {
      for (const value of ['', undefined, 7, null, new String('x'), '\0x']) {
        call(name, value);
      }
    }
    assert.equal(currentHash(), before);
  });

  await t.test('the MAC is hashed in its normalised form', () => {
    call('setMac', '00:1a:2b:3c:4d:5e');
    const colons = currentHash();
    call('setMac', '001A2B3C4D5E');
    assert.equal(currentHash(), colons);
    call('setMac', '00-1A-2b-3C-4d-5E');
    assert.equal(currentHash(), colons);
  });

  await t.test('a MAC of separators only leaves the hash stale', () => {
    const before = currentHash();
    call('setMac', '::--');
    call('setSerial', 'SN3');
    call('setJSessionID', 'other2');
    assert.equal(currentHash(), before);
    call('setMac', 'aa:bb:cc:dd:ee:ff');
    assert.notEqual(currentHash(), before);
  });

  await t.test('the last character of the session id picks the digest', () => {
    const sha1Endings = '02468ACEace';
    for (let code = 0x20; code <= 0x7e; code++) {
      const ending = String.fromCharCode(code);
      call('setJSessionID', `session${ending}`);
      assert.equal(currentHash().length, sha1Endings.includes(ending) ? 40 : 32,
        `ending ${JSON.stringify(ending)}`);
    }
    for (const ending of ['é', 'ÿ', '€', '😀', '\uD800']) {
      call('setJSessionID', `session${ending}`);
      assert.equal(currentHash().length, 32, `ending ${ending}`);
    }
  });

  await t.test('prepareUrl carries the hash as the first token field', () => {
    call('setJSessionID', 'F00D0');
    const url = 'ak:https://media.example.com/live/index.m3u8' +
      '?hdnts=exp=1766100000~acl=/live/*~hmac=0a1b';
    const prepared = link.prepareUrl(url);
    assert.equal(prepared, model.prepareUrl(url));
    assert.equal(prepared, 'https://media.example.com/live/index.m3u8' +
      `?hdnts=data=${model.hash}~exp=1766100000~acl=/live/*~hmac=0a1b`);
    assert.equal(model.hash.length, 40);
  });
});
