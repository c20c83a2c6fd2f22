'use strict';
// Memory pressure never aborts the host where the JavaScript a user would
// write survives it: a 256 MiB marked URL, through the module and through
// that JavaScript, each in a process of its own under an address-space
// limit of its size plus a headroom, from 32 MiB to 1 GiB.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const child = path.join(__dirname, 'fixtures', 'pressure-child.js');
const headrooms = Array.from({ length: 32 }, (_, i) => 32 * (i + 1));
// A child takes up to about 1 GiB at its peak.
const parallel = Math.max(1, Math.min(8, Math.floor(os.freemem() / 2 ** 30) - 2));

function runChild(way, kind, headroom) {
  return new Promise((resolve) => {
    const process_ = spawn(process.execPath,
      ['--expose-gc', child, way, kind, String(headroom)],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    process_.stdout.on('data', (chunk) => { stdout += chunk; });
    process_.stderr.on('data', (chunk) => { stderr += chunk; });
    process_.on('exit', (code, signal) => {
      if (code === 0) {
        resolve({ way, headroom, ...JSON.parse(stdout) });
        return;
      }
      const fatal = /^FATAL ERROR: .*$|^.*(?:Aborted|terminate called).*$/m.exec(stderr);
      resolve({
        way, headroom,
        outcome: `died (${signal ?? `exit ${code}`}): ${fatal?.[0] ?? stderr.trim().split('\n')[0] ?? ''}`,
      });
    });
  });
}

async function pool(tasks, width) {
  const results = [];
  let next = 0;
  const worker = async () => {
    while (next < tasks.length) {
      const task = tasks[next++];
      results.push(await task());
    }
  };
  await Promise.all(Array.from({ length: width }, worker));
  return results;
}

const outOfMemory = 'RangeError: prepareUrl: out of memory';

// One-byte URLs take the module's path for large results; two-byte ones
// its UTF-8 path.
for (const kind of ['one-byte', 'two-byte']) {
  test(`under an address-space limit the module survives wherever the JavaScript does: ${kind}`, async (t) => {
    const started = Date.now();
    const tasks = headrooms.flatMap((headroom) => ['module', 'javascript']
      .map((way) => () => runChild(way, kind, headroom)));
    const results = await pool(tasks, parallel);
    const at = (way, headroom) =>
      results.find((r) => r.way === way && r.headroom === headroom);
    const rows = headrooms.map((headroom) =>
      ({ headroom, module: at('module', headroom), javascript: at('javascript', headroom) }));
    for (const { headroom, module, javascript } of rows) {
      t.diagnostic(`+${headroom} MiB: javascript ${javascript.outcome}; module ` +
        `${module.outcome}${module.correct === false ? ' (WRONG)' : ''}`);
    }
    t.diagnostic(`${results.length} children, ${parallel} at a time, ` +
      `${((Date.now() - started) / 1000).toFixed(0)} s`);

    for (const { headroom, module, javascript } of rows) {
      if (javascript.outcome !== 'returned') continue;
      const survived = (module.outcome === 'returned' && module.correct === true) ||
        module.outcome === outOfMemory;
      assert.ok(survived, `+${headroom} MiB: the JavaScript returned, the module: ` +
        `${module.outcome}${module.correct === false ? ', a wrong result' : ''}`);
      assert.equal(module.unchanged, true, `+${headroom} MiB: the state changed`);
    }
    // With room for the result the module gives it.
    const roomy = rows.at(-1);
    assert.equal(roomy.javascript.outcome, 'returned');
    assert.equal(roomy.module.outcome, 'returned');
    assert.equal(roomy.module.correct, true);
  });
}
