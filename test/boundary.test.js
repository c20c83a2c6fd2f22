'use strict';
// The module as JavaScript sees it, while the hash is still empty: this
// file never sets a session id.
const test = require('node:test');
const assert = require('node:assert/strict');

const link = require('..');

const exportNames = ['setMac', 'setSerial', 'setJSessionID', 'prepareUrl'];
const setters = exportNames.slice(0, 3);

const notStrings = [
  ['no argument', []],
  ['a number', [42]],
  ['a boolean', [true]],
  ['null', [null]],
  ['undefined', [undefined]],
  ['a symbol', [Symbol('ak:x?hdnts=1')]],
  ['a BigInt', [10n]],
  ['an array', [['ak:x?hdnts=1']]],
  ['a String object', [new String('ak:x?hdnts=1')]],
  ['an object with toString', [{ toString: () => 'ak:x?hdnts=1' }]],
  ['a Proxy', [new Proxy({}, { get() { throw new Error('trap'); } })]],
];

test('exports exactly the four functions, in order', () => {
  assert.deepEqual(Object.getOwnPropertyNames(link), exportNames);
  for (const name of exportNames) {
    assert.equal(typeof link[name], 'function');
    assert.equal(link[name].name, name);
    assert.equal(link[name].length, 0);
  }
});

test('setters return undefined for any argument', () => {
  for (const name of ['setMac', 'setSerial']) {
    assert.equal(link[name]('00:11:22:33:44:55'), undefined);
    for (const [label, args] of notStrings) {
      assert.equal(link[name](...args), undefined, `${name} with ${label}`);
    }
  }
  for (const [label, args] of notStrings) {
    assert.equal(link.setJSessionID(...args), undefined, label);
  }
});

test('prepareUrl of anything but a string is the empty string', () => {
  for (const [label, args] of notStrings) {
    assert.equal(link.prepareUrl(...args), '', label);
  }
});

test('unmarked URLs come back unchanged', () => {
  const urls = [
    '', 'a', 'ak', 'AK:x?hdnts=1', ' ak:x?hdnts=1', 'https://cdn/x?hdnts=exp=1',
    'https://例え.jp/ü/😀/ñ?q=é', 'x'.repeat(100000),
  ];
  for (const url of urls) assert.equal(link.prepareUrl(url), url);
});

test('marked URLs take the still empty hash', () => {
  assert.equal(link.prepareUrl('ak:https://cdn/v.m3u8?hdnts=exp=1~hmac=a'),
    'https://cdn/v.m3u8?hdnts=data=~exp=1~hmac=a');
  assert.equal(link.prepareUrl('ak:?hdnts='), '?hdnts=data=~');
  assert.equal(link.prepareUrl('ak:ü?hdnts=😀'), 'ü?hdnts=data=~😀');
});

test('a marked URL without the token parameter only loses its marker', () => {
  assert.equal(link.prepareUrl('ak:'), '');
  assert.equal(link.prepareUrl('ak:https://cdn/v.m3u8'), 'https://cdn/v.m3u8');
  assert.equal(link.prepareUrl('ak:u&hdnts=1'), 'u&hdnts=1');
});

test('text ends at the first U+0000', () => {
  assert.equal(link.prepareUrl('abc\0def'), 'abc');
  assert.equal(link.prepareUrl('\0ak:x?hdnts=1'), '');
  assert.equal(link.prepareUrl('ak:x?hdnts=1\0~tail'), 'x?hdnts=data=~1');
  assert.equal(link.prepareUrl('ak:x?hd\0nts=1'), 'x?hd');
});

test('lone surrogates become U+FFFD', () => {
  assert.equal(link.prepareUrl('x\uD800y\uDFFF'), 'x\uFFFDy\uFFFD');
  assert.equal(link.prepareUrl('ak:\uDC00?hdnts=1'), '\uFFFD?hdnts=data=~1');
});

test('arguments after the first are ignored', () => {
  assert.equal(link.prepareUrl('a', 'ak:x?hdnts=1'), 'a');
  assert.equal(link.prepareUrl(undefined, 'ak:x?hdnts=1'), '');
});

test('the functions may be called with new and on any receiver', () => {
  assert.doesNotThrow(() => new link.prepareUrl('ak:x?hdnts=1'));
  assert.doesNotThrow(() => new link.setMac('00:11'));
  assert.equal(link.prepareUrl.call(null, 'abc'), 'abc');
  const { prepareUrl } = link;
  assert.equal(prepareUrl('ak:x?hdnts=1'), 'x?hdnts=data=~1');
});
