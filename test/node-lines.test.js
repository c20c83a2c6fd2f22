'use strict';
// The last line of `npm run test:node-lines`: lines that could not run are
// counted as skipped, not as passed.
const test = require('node:test');
const assert = require('node:assert/strict');

const { tally, skippedLines } = require('../scripts/node-lines');
const { lines } = require('../scripts/nodes');

test('the node-lines tally counts passed, failed and skipped lines apart', () => {
  const skipped = skippedLines('arm64', 'qemu-aarch64 is not registered');
  const labels = [...lines.map((line) => new RegExp(`^node ${line} \\(ABI \\d+\\) linux-arm64$`)),
    /^node \d+ .*linux-arm64, tarball/, /^deno linux-arm64, tarball$/, /^bun linux-arm64$/];
  assert.equal(skipped.length, labels.length);
  labels.forEach((label, i) => assert.match(skipped[i].label, label));
  const [pass, fail] = [{ label: 'a', ok: true }, { label: 'b', ok: false }];
  const n = skipped.length;
  for (const [results, line] of [
    [[pass, pass], '2 passed, 0 failed, 0 skipped'],
    [[pass, fail], '1 passed, 1 failed, 0 skipped'],
    [[pass, ...skipped], `1 passed, 0 failed, ${n} skipped`],
    [[fail, ...skipped, pass], `1 passed, 1 failed, ${n} skipped`],
    [skipped, `0 passed, 0 failed, ${n} skipped`],
  ]) {
    assert.equal(tally(results), line);
  }
});
