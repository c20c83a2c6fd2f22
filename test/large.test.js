'use strict';
// Strings of 64 MiB through every export.
const test = require('node:test');
const assert = require('node:assert/strict');
const { createHash } = require('node:crypto');

const link = require('..');

const size = 64 * 2 ** 20;
const hashOf = () => link.prepareUrl('ak:?hdnts=').slice(12, -1);

test('64 MiB values give the digest of all their bytes', () => {
  const serial = 's'.repeat(size);
  const mac = 'ab:'.repeat(size / 4);
  const session = 'é'.repeat(size / 2); // two bytes each in UTF-8, MD5
  link.setSerial(serial);
  link.setMac(mac);
  link.setJSessionID(session);
  const expected = createHash('md5')
    .update(serial.toUpperCase() + 'AB'.repeat(size / 4) + session)
    .digest('hex');
  assert.equal(hashOf(), expected);

  link.setJSessionID(`${'x'.repeat(size - 1)}0`); // SHA-1
  assert.equal(hashOf(), createHash('sha1')
    .update(`${serial.toUpperCase()}${'AB'.repeat(size / 4)}${'X'.repeat(size - 1)}0`)
    .digest('hex'));
});

test('64 MiB URLs are rewritten whole', () => {
  const hash = hashOf();
  const path = 'p'.repeat(size);
  const token = '~'.repeat(size);
  assert.equal(link.prepareUrl(`ak:${path}?hdnts=${token}`),
    `${path}?hdnts=data=${hash}~${token}`);
  const wide = '😀'.repeat(size / 4);
  assert.equal(link.prepareUrl(wide), wide);
});
