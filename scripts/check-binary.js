'use strict';
// Loads one binary of the module by its path and checks its four functions
// against the model: a few values of each kind, with both digests.
//
//   node scripts/check-binary.js <file.node>
const assert = require('node:assert/strict');
const path = require('node:path');

const { LinkModel } = require('../test/model');

const link = require(path.resolve(process.argv[2]));
const model = new LinkModel();
const calls = [
  ['setMac', '00:1a:2b:3c:4d:5e'], ['setSerial', 'sn-0042'],
  ['setJSessionID', 'session-7'], ['setJSessionID', 'session-8'],
  ['setMac', 'aa-bb-cc-dd-ee-ff'], ['setSerial', 'Grüße'], ['setJSessionID', ''],
];
const urls = ['ak:https://cdn/v.m3u8?hdnts=exp=1', 'https://cdn/plain', 'ak:no-token',
  'ak:?hdnts=', 'ak:é?hdnts=x\u{1F600}'];
for (const [name, value] of calls) {
  link[name](value);
  model[name](value);
  for (const url of urls) assert.equal(link.prepareUrl(url), model.prepareUrl(url), url);
}
assert.match(link.prepareUrl('ak:?hdnts='), /^\?hdnts=data=([0-9a-f]{32}|[0-9a-f]{40})~$/);
console.log(`${path.basename(process.argv[2])}: the four functions agree with the model`);
