'use strict';
// Loading in any thread, in any order, any number of times, and one
// identity shared by all of them.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const { createHash } = require('node:crypto');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { once } = require('node:events');

const root = path.join(__dirname, '..');
const link = require('..');

const marked = 'ak:https://cdn/v.m3u8?hdnts=exp=1';
// Fewer under emulation, where each worker takes a second to start.
const churn = Number(process.env.LINK_WORKER_CHURN ?? 1000);
const expectedUrl = (serial, mac, session, algorithm) =>
  `https://cdn/v.m3u8?hdnts=data=${createHash(algorithm)
    .update(serial + mac + session).digest('hex')}~exp=1`;

// Runs `body` in a new worker with `link` loaded; resolves with what it
// posts. The worker is awaited to its exit.
async function inWorker(body, workerData) {
  const worker = new Worker(
    `const link = require(${JSON.stringify(root)});
     const { parentPort, workerData } = require('node:worker_threads');
     parentPort.postMessage((() => { ${body} })());`,
    { eval: true, workerData });
  const exited = once(worker, 'exit');
  const [message] = await once(worker, 'message');
  await exited;
  return message;
}

// Runs a script in a fresh process, where nothing has loaded the module.
const freshProcess = (script) => execFileSync(process.execPath,
  ['-e', script], { cwd: root, encoding: 'utf8', timeout: 600000 });

test('a worker loads the module after the main thread', async () => {
  const result = await inWorker("return link.prepareUrl('ak:x?hdnts=1');");
  assert.match(result, /^x\?hdnts=data=[0-9a-f]*~1$/);
});

test('the main thread loads the module after a worker', () => {
  const output = freshProcess(`
    const { Worker } = require('node:worker_threads');
    const worker = new Worker(
      "require('.').setSerial('s'); require('node:worker_threads')" +
      ".parentPort.postMessage(require('.').prepareUrl('ak:a?hdnts=1'))",
      { eval: true });
    worker.on('message', (fromWorker) => worker.on('exit', () => {
      const link = require('.');
      link.setMac('m');
      link.setJSessionID('j1');
      process.stdout.write(JSON.stringify([fromWorker,
        link.prepareUrl('ak:a?hdnts=1')]));
    }));`);
  assert.deepEqual(JSON.parse(output), ['a?hdnts=data=~1',
    `a?hdnts=data=${createHash('md5').update('SMJ1').digest('hex')}~1`]);
});

test('loading again after clearing the cache gives the same state', () => {
  link.setSerial('reload');
  link.setMac('aa');
  link.setJSessionID('r1');
  const before = link.prepareUrl(marked);
  for (const file of Object.keys(require.cache)) {
    if (file.endsWith('.node') || file === require.resolve('..')) {
      delete require.cache[file];
    }
  }
  const again = require('..');
  assert.notEqual(again, link);
  assert.equal(again.prepareUrl(marked), before);
  again.setMac('bb');
  assert.equal(link.prepareUrl(marked),
    expectedUrl('RELOAD', 'BB', 'R1', 'md5'));
});

test('a value set in a worker is seen on the main thread, and back', async () => {
  link.setSerial('one');
  link.setMac('00:11');
  link.setJSessionID('main1');
  await inWorker("link.setJSessionID('worker2'); return null;");
  assert.equal(link.prepareUrl(marked),
    expectedUrl('ONE', '0011', 'WORKER2', 'sha1'));
  link.setSerial('two');
  assert.equal(await inWorker(`return link.prepareUrl(${JSON.stringify(marked)});`),
    expectedUrl('TWO', '0011', 'WORKER2', 'sha1'));
});

test('threads setting and reading at once only see states that were set', async () => {
  link.setSerial('race');
  link.setMac('ff:ee');
  // One session id selects SHA-1 and one MD5, so that a torn state would
  // also show in the hash's length.
  const sessions = ['s0', 's1'];
  const valid = new Set([expectedUrl('RACE', 'FFEE', 'S0', 'sha1'),
    expectedUrl('RACE', 'FFEE', 'S1', 'md5')]);
  link.setJSessionID(sessions[0]);
  const body = `
    const { sessions, url, milliseconds } = workerData;
    const seen = new Set();
    const end = Date.now() + milliseconds;
    for (let i = 0; Date.now() < end; ++i) {
      link.setJSessionID(sessions[i & 1]);
      for (let j = 0; j < 20; ++j) seen.add(link.prepareUrl(url));
    }
    return [...seen];`;
  const data = { sessions, url: marked, milliseconds: 1500 };
  const workers = Array.from({ length: 4 }, () => inWorker(body, data));
  const seen = new Set();
  const end = Date.now() + 1500;
  for (let i = 0; Date.now() < end; ++i) {
    link.setJSessionID(sessions[i & 1]);
    seen.add(link.prepareUrl(marked));
  }
  for (const fromWorker of await Promise.all(workers)) {
    for (const url of fromWorker) seen.add(url);
  }
  assert.deepEqual([...seen].filter((url) => !valid.has(url)), []);
  assert.equal(seen.size, 2);
});

test('a piscina pool prepares URLs in its threads', async () => {
  const { Piscina } = require('piscina');
  const pool = new Piscina({
    filename: path.join(__dirname, 'fixtures', 'prepare-task.js'),
    minThreads: 3, maxThreads: 3,
  });
  try {
    link.setSerial('pool');
    link.setMac('01:02');
    link.setJSessionID('p3');
    const expected = expectedUrl('POOL', '0102', 'P3', 'md5');
    const results = await Promise.all(
      Array.from({ length: 60 }, () => pool.run(marked)));
    assert.deepEqual(new Set(results), new Set([expected]));
    assert.ok(pool.threads.length > 1);
  } finally {
    await pool.destroy();
  }
});

test(`${churn} workers that load the module and exit leave memory flat`, () => {
  const output = freshProcess(`
    const { Worker } = require('node:worker_threads');
    const { once } = require('node:events');
    const run = () => { const worker = new Worker(
      "const link = require('.'); link.setSerial('x' + Math.random());" +
      "link.prepareUrl('ak:u?hdnts=1');", { eval: true });
      return once(worker, 'exit'); };
    const batch = async (count) => {
      for (let i = 0; i < count; i += 4) await Promise.all([run(), run(), run(), run()]);
    };
    (async () => {
      await batch(${churn / 5});
      const settled = process.memoryUsage().rss;
      await batch(${(churn * 4) / 5});
      process.stdout.write(JSON.stringify({ settled, after: process.memoryUsage().rss }));
    })();`);
  const { settled, after } = JSON.parse(output);
  // Workers' own heaps come and go; a leak of 32 KiB a worker (what a
  // worker's own copy of the module's state would come to) would show as
  // more than this over the last four fifths of them.
  const growth = (after - settled) / 2 ** 20;
  assert.ok(growth < 24, `resident memory grew by ${growth.toFixed(1)} MiB`);
});

// The library keeps no thread-local state (the hash is read behind a
// sequence number), so it takes nothing from the static TLS space that
// libraries opened with dlopen share: a worker started after many others
// loads it and prepares URLs as the first one did.
test(`a fresh worker after ${churn} others loads the module and prepares URLs`, () => {
  const output = freshProcess(`
    const { Worker } = require('node:worker_threads');
    const { once } = require('node:events');
    const body = "const link = require('.');" +
      "const { parentPort, workerData } = require('node:worker_threads');" +
      "for (const [name, value] of workerData.set) link[name](value);" +
      "parentPort.postMessage(link.prepareUrl(workerData.url));";
    const run = async (set) => {
      const worker = new Worker(body, { eval: true, workerData: { set, url: ${JSON.stringify(marked)} } });
      const exited = once(worker, 'exit');
      const [message] = await once(worker, 'message');
      await exited;
      return message;
    };
    (async () => {
      for (let i = 0; i < ${churn}; i += 4) {
        await Promise.all([0, 1, 2, 3].map((n) => run([['setSerial', 'w' + n]])));
      }
      const last = await run([['setSerial', 'fresh'], ['setMac', '0a:0b'], ['setJSessionID', 'last2']]);
      const main = require('.').prepareUrl(${JSON.stringify(marked)});
      process.stdout.write(JSON.stringify({ last, main }));
    })();`);
  const { last, main } = JSON.parse(output);
  const expected = expectedUrl('FRESH', '0A0B', 'LAST2', 'sha1');
  assert.equal(last, expected);
  assert.equal(main, expected);
});

test('the process exits cleanly while workers are still calling in', () => {
  freshProcess(`
    const { Worker } = require('node:worker_threads');
    for (let i = 0; i < 3; ++i) {
      new Worker("const link = require('.'); for (let n = 0; ; ++n) {" +
        "link.setSerial('s' + (n & 7)); link.prepareUrl('ak:u?hdnts=1'); }",
        { eval: true });
    }
    const link = require('.');
    setTimeout(() => { link.prepareUrl('ak:u?hdnts=1'); process.exit(0); }, 300);`);
});

test('under --force-context-aware the loader takes the Node-API build',
  { skip: (process.versions.bun || process.env.HDNTS_LINK_BINDING === 'v8') &&
    'a Node flag; the per-line build is refused under it' },
  () => {
    const output = execFileSync(process.execPath, ['--force-context-aware', '-e', `
      const link = require('.');
      const loaded = Object.keys(require.cache).filter((f) => f.endsWith('.node'));
      process.stdout.write(JSON.stringify([loaded, link.prepareUrl('ak:a?hdnts=1')]));`],
    { cwd: root, encoding: 'utf8' });
    const [loaded, url] = JSON.parse(output);
    assert.equal(loaded.length, 1);
    assert.match(loaded[0], /(link_napi|node\.napi\.glibc)\.node$/);
    assert.equal(url, 'a?hdnts=data=~1');
  });

// The file names of each build, in build/Release and in prebuilds/.
const napiBuild = /^(link_napi|node\.napi\.glibc)\.node$/;
const perLineBuild = /^(link|node\.abi\d+\.glibc)\.node$/;

// Node keeps the flag per thread (a worker's own execArgv goes without it),
// refuses the per-line build's first load where it is set, and lets every
// later load through. Whichever thread loads first and wherever the flag
// is, every thread must take the build that the first load took, for the
// process to keep one identity.
const underFlags = [
  { first: 'main', args: ['--force-context-aware'], napi: true },
  { first: 'worker', args: ['--force_context_aware'], napi: true },
  { first: 'main', env: { NODE_OPTIONS: '--force-context-aware' }, napi: true },
  { first: 'worker', env: { NODE_OPTIONS: '--force-context-aware' },
    args: ['--no-force-context-aware'], napi: false },
  { first: 'main', args: ['--force-context-aware'], workerArgs: [], napi: true },
  { first: 'worker', args: ['--force-context-aware'], workerArgs: [], napi: false },
  { first: 'main', workerArgs: ['--force-context-aware'], napi: false },
  { first: 'worker', workerArgs: ['--force-context-aware'], napi: true },
];
for (const { first, args = [], env = {}, workerArgs, napi } of underFlags) {
  const flags = [env.NODE_OPTIONS && `NODE_OPTIONS=${env.NODE_OPTIONS}`, ...args,
    workerArgs && `worker execArgv [${workerArgs}]`].filter(Boolean).join(' ');
  test(`${flags}, ${first} thread first: every thread, and a reload, take one build`,
    { skip: (process.versions.bun || process.env.HDNTS_LINK_BINDING === 'v8') &&
      'a Node flag; the per-line build is refused under it' },
    () => {
      const output = execFileSync(process.execPath,
        [...args, path.join(__dirname, 'fixtures', 'two-threads.js'), first,
          ...(workerArgs ? [JSON.stringify(workerArgs)] : [])],
        { cwd: root, encoding: 'utf8', env: { ...process.env, ...env } });
      const steps = JSON.parse(output);
      const expected = napi || process.env.HDNTS_LINK_BINDING === 'napi'
        ? napiBuild : perLineBuild;
      for (const { loaded } of steps) {
        assert.equal(loaded.length, 1, loaded.join());
        assert.match(loaded[0], expected);
      }
      const hash = createHash('md5').update('SMJ1').digest('hex');
      assert.deepEqual(steps.map(({ url }) => url),
        ['a?hdnts=data=~1', `a?hdnts=data=${hash}~1`, `a?hdnts=data=${hash}~1`]);
    });
}

test('HDNTS_LINK_BINDING=v8 under --force-context-aware: the error says what to unset',
  { skip: process.versions.bun && 'a Node flag' }, () => {
    const { status, stderr } = spawnSync(process.execPath,
      ['--force-context-aware', '-e', "require('.')"],
      { cwd: root, encoding: 'utf8', env: { ...process.env, HDNTS_LINK_BINDING: 'v8' } });
    assert.notEqual(status, 0);
    assert.match(stderr, /: Loading non context-aware native addons has been disabled\n/);
    assert.match(stderr, /\nNode refused the per-line build \(as under --force-context-aware\): unset HDNTS_LINK_BINDING, or set it to napi/);
    assert.doesNotMatch(stderr, /Build it from source/);
  });

// A script may define globals named Bun and Deno (a shim, a test's stub):
// under Node they change neither the build the loader takes nor, in the
// Node-API build, how any thread's large results are made (external
// strings, counted in the engine's external memory, which can be
// collected as memory runs short). The first load decides for the process.
const shimmed = (where) => `
  const { Worker } = require('node:worker_threads');
  const shim = 'globalThis.Bun = {}; globalThis.Deno = {};';
  const loaded = "Object.keys(require.cache).filter((f) => f.endsWith('.node'))" +
    ".map((f) => f.split('/').pop())";
  if (${where !== 'worker'}) eval(shim);
  const link = require('.');
  const files = { main: eval(loaded) };
  new Worker(shim + "require('.'); require('node:worker_threads').parentPort" +
    ".postMessage(" + loaded + ")", { eval: true })
    .on('message', (worker) => { files.worker = worker; })
    .on('exit', () => {
      const before = process.memoryUsage().external;
      const large = link.prepareUrl('ak:' + 'p'.repeat(2 ** 22) + '?hdnts=1');
      const grown = process.memoryUsage().external - before >= large.length;
      console.log(JSON.stringify({ files, grown }));
    });`;
for (const where of ['main thread', 'worker']) {
  test(`globals named Bun and Deno, in the ${where}, change neither the build taken nor the Node-API build's large results`,
    { skip: (process.versions.bun || process.versions.deno || process.env.HDNTS_LINK_BINDING) &&
      'Node, with the loader left to choose' },
    () => {
      const { files } = JSON.parse(freshProcess(shimmed(where)));
      assert.equal(files.main.length, 1);
      assert.deepEqual(files.worker, files.main);
      assert.match(files.main[0], perLineBuild);
      const { grown } = JSON.parse(freshProcess(
        `process.env.HDNTS_LINK_BINDING = 'napi'; ${shimmed(where)}`));
      assert.ok(grown, 'a large result of the Node-API build is an external string');
    });
}

// Bun loads the per-line build in one thread at a time: forced, a worker's
// load while the main thread holds it fails, and says what to set instead.
const bunPerLine = `prebuilds/${process.platform}-${process.arch}/node.abi${process.versions.modules}.glibc.node`;
test('under Bun, HDNTS_LINK_BINDING=v8: a worker after the main thread is told to take the Node-API build',
  { skip: (!process.versions.bun && 'Bun only') ||
    (!require('node:fs').existsSync(path.join(root, bunPerLine)) && `needs ${bunPerLine}`) },
  () => {
    const { stdout, stderr } = spawnSync(process.execPath, ['-e', `
      const { Worker } = require('node:worker_threads');
      require('.');
      const loaded = Object.keys(require.cache).filter((f) => f.endsWith('.node'));
      new Worker("try { require('.'); console.log('loaded'); } catch (e) { console.log(e.message); }",
        { eval: true }).on('exit', () => console.log(JSON.stringify(loaded)));`],
    { cwd: root, encoding: 'utf8', env: { ...process.env, HDNTS_LINK_BINDING: 'v8' } });
    const lines = stdout.trim().split('\n');
    assert.deepEqual(JSON.parse(lines.at(-1)).map((f) => path.relative(root, f)), [bunPerLine], stderr);
    assert.match(lines[0], /^hdnts-link: no build loads in Bun [\d.]+, as Node v[\d.]+ \(ABI \d+\)/);
    assert.match(stdout, /\nBun loads the per-line build in one thread at a time .*: unset HDNTS_LINK_BINDING, or set it to napi/);
    assert.doesNotMatch(stdout, /Build it from source/);
  });

// Threads that load at the same instant: the first load is decided before
// any other is let through, refused or taken.
const atOnce = [
  { name: 'under --force-context-aware', args: ['--force-context-aware'], napi: true },
  { name: 'without the flag, after a forced load of the Node-API build', mode: 'napi-first', napi: false },
];
for (const { name, args = [], mode, napi } of atOnce) {
  test(`the main thread and 12 workers loading at once, ${name}, take the ${napi ? 'Node-API' : 'per-line'} build`,
    { skip: (process.versions.bun || process.env.HDNTS_LINK_BINDING) &&
      'a Node flag, and the loader left to choose' },
    () => {
      for (let run = 0; run < 5; run++) {
        const taken = JSON.parse(execFileSync(process.execPath,
          [...args, path.join(__dirname, 'fixtures', 'at-once.js'), '12', ...(mode ? [mode] : [])],
          { cwd: root, encoding: 'utf8' }));
        assert.equal(taken.length, 13);
        for (const file of taken) {
          assert.match(file, napi ? napiBuild : perLineBuild);
        }
      }
    });
}
