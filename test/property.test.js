'use strict';
// Random call sequences with arbitrary JavaScript values, each call checked
// against the model. The module's state lives for the whole process, and so
// does the model's: both see every call of every sequence.
const test = require('node:test');
const assert = require('node:assert/strict');
const fc = require('fast-check');

const link = require('..');
const { LinkModel } = require('./model');

const model = new LinkModel();
const probe = 'ak:?hdnts=';

// Fragments that the rules care about, and any UTF-16 code unit at all.
const fragment = fc.oneof(
  fc.constantFrom('ak:', 'AK:', '?hdnts=', '&hdnts=', '?HDNTS=', ':', '-',
    '\0', '\uD800', '\uDFFF', '😀', 'é', 'ÿ', '€', '0', '2', 'E', 'e', 'z', '~',
    'exp=1', 'https://cdn.example/v.m3u8'),
  fc.string({ maxLength: 12 }),
  fc.string({ unit: 'binary', maxLength: 6 }),
  fc.integer({ min: 0, max: 0xffff }).map((c) => String.fromCharCode(c)));
const text = fc.array(fragment, { maxLength: 8 }).map((parts) => parts.join(''));
const long = `ak:${'x'.repeat(1 << 16)}?hdnts=${'é'.repeat(1 << 12)}`;

const throwing = () => { throw new Error('must not be called'); };
const value = fc.oneof(
  { weight: 30, arbitrary: text },
  { weight: 1, arbitrary: fc.constant(long) },
  fc.integer(), fc.double(), fc.boolean(), fc.bigInt(),
  fc.constantFrom(null, undefined, Symbol('s'), [], ['ak:x?hdnts=1']),
  text.map((s) => new String(s)),
  text.map((s) => ({ toString: () => s, valueOf: () => s })),
  fc.constant({ toString: throwing, valueOf: throwing }),
  fc.constant(new Proxy({}, { get: throwing, getPrototypeOf: throwing })));

const call = fc.record({
  name: fc.constantFrom('setMac', 'setSerial', 'setJSessionID', 'prepareUrl'),
  args: fc.array(value, { maxLength: 3 }),
});

test('every call agrees with the model', () => {
  fc.assert(fc.property(fc.array(call, { minLength: 1, maxLength: 12 }), (calls) => {
    for (const { name, args } of calls) {
      const result = link[name](...args);
      const expected = model[name](args[0]);
      if (name === 'prepareUrl') {
        assert.equal(result, expected);
      } else {
        assert.equal(result, undefined);
      }
      assert.equal(link.prepareUrl(probe), model.prepareUrl(probe));
    }
  }), { numRuns: 10000 });
});
