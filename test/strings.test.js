'use strict';
// prepareUrl over every kind of string the engine makes, against the model
// of the general UTF-8 path. The fast paths read one-byte strings in place
// or with one copy, and return an unchanged argument as it is.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

// The kinds are made in a child that may externalise strings.
const script = `
  const link = require(${JSON.stringify(path.join(__dirname, '..'))});
  const { LinkModel } = require(${JSON.stringify(path.join(__dirname, 'model.js'))});
  const model = new LinkModel();
  for (const target of [link, model]) {
    target.setSerial('kinds');
    target.setMac('0a:0b');
    target.setJSessionID('k2');
  }
  const pad = 'p'.repeat(20); // past the length below which V8 copies
  const bases = [
    'ak:' + pad + '?hdnts=exp=1', pad + '?hdnts=exp=1', 'ak:' + pad,
    'ak:caf\\u00e9\\u00ff\\u0080' + pad + '?hdnts=\\u00e9', '\\u00e9' + pad,
    'ak:\\u20ac' + pad + '?hdnts=\\ud83d\\ude00', '\\u20ac\\ud83d\\ude00' + pad,
    'ak:\\ud800' + pad + '?hdnts=1', pad + '\\udfff', pad + '\\ud800',
    '\\udc00\\ud800' + pad, 'ak:x\\ud83d\\ude00\\udfff?hdnts=' + pad,
    '\\0ak:' + pad + '?hdnts=1', 'ak:' + pad + '\\0?hdnts=1',
    'ak:' + pad + '?hdnts=1\\0', 'a\\0k:' + pad + '?hdnts=1',
    'ak:' + pad + '?hd\\0nts=1', pad + '\\0', '\\0' + pad, '\\0',
    '', 'ak:', 'ak', 'a', 'ak:?hdnts=',
    // Two-byte characters whose low byte is the marker's, the token's or
    // NUL: read a byte a unit, they would pass for them.
    '\\u0161k:' + pad + '?hdnts=1', 'a\\u016b\\u013a' + pad + '?hdnts=1',
    'ak:' + pad + '\\u013fhdnts=1', 'ak:' + pad + '?hdnts\\u013d1',
    'ak:' + pad + '\\u0100?hdnts=1', pad + '\\u0100' + pad,
    'ak:' + pad + '?hdnts=\\u0180\\u0100', '\\u0180' + pad,
  ];
  const kinds = {
    sequential: (s) => s,
    cons: (s) => { const cut = s.length >> 1; return s.slice(0, cut) + s.slice(cut); },
    sliced: (s) => ('#'.repeat(16) + s).slice(16),
    internalized: (s) => Object.keys({ [s]: 0 })[0],
    twoByte: (s) => ('\\u0100' + s).slice(1),
    external: (s) => {
      if (s.length < 16) return s; // too short to externalise
      const copy = typeof createExternalizableString === 'function'
        ? createExternalizableString(s) : Array.from(s).join('');
      externalizeString(copy);
      ++externalised;
      return copy;
    },
  };
  let externalised = 0;
  const failures = [];
  let checked = 0;
  let same = 0;
  for (const base of bases) {
    for (const [kind, make] of Object.entries(kinds)) {
      const url = make(base);
      const got = link.prepareUrl(url);
      const expected = model.prepareUrl(url);
      ++checked;
      if (got !== expected) failures.push({ kind, url, got, expected });
      if (got === url) ++same;
    }
  }
  process.stdout.write(JSON.stringify({ failures, checked, same, externalised }));`;

test('every kind of string gives the general path\'s result', () => {
  const { failures, checked, same, externalised } = JSON.parse(execFileSync(process.execPath,
    ['--expose-externalize-string', '-e', script], { encoding: 'utf8' }));
  assert.deepEqual(failures, []);
  assert.ok(checked > 100 && same > 20 && externalised > 10,
    `${checked} checked, ${same} unchanged, ${externalised} external`);
});

// The one-byte path reads 16 and 64 bytes a step, with a last step that
// overlaps the one before: the marker, question marks, the token and a NUL
// at every place around those steps, in URLs of every length up to 100.
test('one-byte URLs of every length, with the token and a NUL anywhere', () => {
  const link = require('..');
  const { LinkModel } = require('./model.js');
  const model = new LinkModel();
  for (const target of [link, model]) {
    target.setSerial('steps');
    target.setMac('0c:0d');
    target.setJSessionID('s4');
  }
  const failures = [];
  let checked = 0;
  const check = (url) => {
    ++checked;
    const got = link.prepareUrl(url);
    const expected = model.prepareUrl(url);
    if (got !== expected && failures.length < 5) failures.push({ url, got, expected });
  };
  for (let length = 0; length <= 100; ++length) {
    for (const head of ['', 'ak:']) {
      const body = 'x'.repeat(length);
      check(head + body);
      for (let at = 0; at <= length; at += 1) {
        const before = body.slice(0, at);
        const after = body.slice(at);
        check(`${head}${before}?hdnts=${after}`);
        check(`${head}${before}?hdnts${after}`); // a question mark, no token
        check(`${head}${before}??hdnts=?${after}?hdnts=`);
        check(`${head}${before}\0${after}?hdnts=1`);
        check(`${head}${before}?hdnts=${after}\0?hdnts=2`);
        check(`${head}${before}?hdn\0ts=${after}`);
      }
    }
  }
  assert.deepEqual(failures, []);
  assert.ok(checked > 60000, `${checked} checked`);
});
