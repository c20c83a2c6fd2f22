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

// Past 256 Ki characters a URL is read in pieces of 16 Ki characters: the
// token, the first NUL and surrogate pairs where pieces begin and end,
// one-byte and two-byte, flat and concatenated.
test('URLs read in pieces are cut where the whole URL is', () => {
  const { LinkModel } = require('./model');
  const model = new LinkModel();
  for (const target of [link, model]) {
    target.setSerial('pieces');
    target.setMac('0a:0b');
    target.setJSessionID('c3');
  }
  const piece = 2 ** 14;
  const length = 2 ** 20 + 100;
  const at = [3, 4, 9, piece - 7, piece - 6, piece - 4, piece - 1, piece, piece + 1,
    2 * piece - 3, 5 * piece + 2, length - 8, length - 7];
  const kinds = {
    ascii: '',
    latin1: 'é',
    'two-byte': '€',
    // Paired across a piece's end, and alone before and after one.
    surrogates: '😀',
  };
  const put = (text, position, insert) =>
    text.slice(0, position) + insert + text.slice(position + insert.length);
  const flat = (text) => {
    const encoding = /^[\0-\xff]*$/.test(text) ? 'latin1' : 'utf16le';
    return Buffer.from(text, encoding).toString(encoding);
  };
  let checked = 0;
  for (const [kind, character] of Object.entries(kinds)) {
    let base = put('ak:' + 'p'.repeat(length - 3), 20, character);
    if (kind === 'surrogates') {
      base = put(put(put(base, piece - 1, '😀'), 2 * piece - 1, '\ud800'),
        3 * piece, '\udc00');
    }
    const urls = [];
    for (const position of at) {
      const url = put(base, position, '?hdnts=');
      urls.push(url, put(url, position + 30, '?hdnts=second'));
      for (const nul of [position - 1, position + 5, position + 7, 2 * piece, length - 1]) {
        if (nul > 2) urls.push(put(url, nul, '\0'));
      }
    }
    urls.push(base.slice(3), 'x' + base.slice(1), base.slice(3) + '\0',
      put(base.slice(3), piece, '\0'), base.slice(3) + '\ud800', base);
    for (const url of urls) {
      for (const form of [url, flat(url)]) {
        const expected = model.prepareUrl(form);
        const actual = link.prepareUrl(form);
        if (actual !== expected) {
          let i = 0;
          while (actual[i] === expected[i]) ++i;
          assert.fail(`${kind}, length ${form.length}: first difference at ${i}, ` +
            `lengths ${actual.length} and ${expected.length}`);
        }
        ++checked;
      }
    }
  }
  assert.ok(checked > 500);
});

// Large results are the module's own memory handed to the engine: the
// engine must count it, or results nobody holds pile up between
// collections (400 of 8 MiB held 3.3 GiB before it was counted).
test('large results are collected as their memory counts', () => {
  link.setJSessionID('c3');
  const before = process.memoryUsage.rss();
  for (const tail of ['x', '€']) {
    const base = `ak:${'p'.repeat(4 * 2 ** 20)}${tail}?hdnts=`;
    let last;
    for (let i = 0; i < 200; i++) last = link.prepareUrl(base + i);
    assert.ok(last.endsWith('~199'));
  }
  const grown = (process.memoryUsage.rss() - before) / 2 ** 20;
  assert.ok(grown < 1024, `resident memory grew by ${grown.toFixed(0)} MiB`);
});
