'use strict';
// The module's calls to its own functions stay inside it: a library loaded
// before it that defines functions of the same names takes none of them
// over. For the module as require finds it, and for each x64 prebuild on
// its own official Node line when those are cached.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const { lines, abis, cacheRoot } = require('../scripts/nodes');
const { LinkModel } = require('./model');

const root = path.join(__dirname, '..');
const fixtures = path.join(__dirname, 'fixtures');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'link-interpose-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// Each Node with the module it loads and the headers to build an addon for it.
const headersOf = (prefix) =>
  (fs.existsSync(path.join(prefix, 'include', 'node', 'node.h')) ? prefix : null);
const loaders = [{
  label: `node ${process.version} loading require('hdnts-link')`,
  node: process.execPath, module: root,
  headers: headersOf(path.dirname(path.dirname(process.execPath))),
}];
if (process.arch === 'x64') {
  for (const line of lines) {
    const prefix = path.join(cacheRoot, `x64-${line}`, 'package');
    const module = path.join(root, 'prebuilds', 'linux-x64', `node.abi${abis[line]}.glibc.node`);
    if (!fs.existsSync(path.join(prefix, 'bin', 'node')) || !fs.existsSync(module)) continue;
    loaders.push({ label: `node ${line} loading ${path.relative(root, module)}`,
      node: path.join(prefix, 'bin', 'node'), module, headers: headersOf(prefix) });
  }
}

const compile = promisify(execFile);
const impostor = path.join(work, 'impostor.so');
const built = Promise.all([
  compile('g++', ['-shared', '-fPIC', '-O2', '-std=gnu++17',
    `-I${path.join(root, 'src')}`, '-o', impostor, path.join(fixtures, 'impostor.cc')]),
  ...loaders.filter((l) => l.headers).map(async (loader, i) => {
    const output = path.join(work, `textbook-${i}.node`);
    await compile('g++', ['-shared', '-fPIC', '-O1', '-std=gnu++20',
      `-I${path.join(loader.headers, 'include', 'node')}`, '-o', output,
      path.join(fixtures, 'textbook.cc')]);
    loader.textbook = output;
  }),
]);

const values = [['setMac', '00:1a:2b:3c:4d:5e'], ['setSerial', 'sn-0042'],
  ['setJSessionID', 'session-7']];
const probe = 'ak:?hdnts=';
// A session id ending in 7 selects MD5; the next one, ending in 8, SHA-1.
const nextSession = 'session-8';
const expected = (() => {
  const model = new LinkModel();
  for (const [name, value] of values) model[name](value);
  const md5 = model.prepareUrl(probe);
  model.setJSessionID(nextSession);
  return [md5, model.prepareUrl(probe)];
})();

// What the module, loaded after `before` ran, gives: its export names and
// the prepared probe.
function loadAfter(loader, before, env = {}) {
  const script = `${before}
    const link = require(${JSON.stringify(loader.module)});
    for (const [name, value] of ${JSON.stringify(values)}) link[name](value);
    process.stdout.write(JSON.stringify({
      keys: Object.keys(link).sort(),
      url: [link.prepareUrl(${JSON.stringify(probe)}),
        (link.setJSessionID(${JSON.stringify(nextSession)}),
        link.prepareUrl(${JSON.stringify(probe)}))],
    }));`;
  return JSON.parse(execFileSync(loader.node, ['-e', script],
    { encoding: 'utf8', env: { ...process.env, ...env } }));
}

test('the fixtures build', async () => {
  await built;
  assert.ok(fs.existsSync(impostor));
});

test('a preloaded library defining the digest functions and the hex table changes no hash, sees nothing',
  async () => {
    await built;
    for (const loader of loaders) {
      const log = path.join(work, `impostor-${path.basename(loader.module)}.log`);
      const { keys, url } = loadAfter(loader, '', { LD_PRELOAD: impostor, IMPOSTOR_LOG: log });
      assert.ok(keys.includes('prepareUrl'), loader.label);
      assert.deepEqual(url, expected, loader.label);
      assert.ok(!fs.existsSync(log), `${loader.label}: the impostor saw ` +
        `${fs.existsSync(log) && fs.readFileSync(log, 'utf8')}`);
    }
  });

test('an addon with a global Init opened with RTLD_GLOBAL first changes no export',
  async (t) => {
    await built;
    const withHeaders = loaders.filter((l) => l.textbook);
    if (withHeaders.length === 0) {
      t.skip('no Node headers to build the other addon with');
      return;
    }
    for (const loader of withHeaders) {
      const before = `
        const { RTLD_NOW, RTLD_GLOBAL } = require('node:os').constants.dlopen;
        const other = { exports: {} };
        process.dlopen(other, ${JSON.stringify(loader.textbook)}, RTLD_NOW | RTLD_GLOBAL);
        if (other.exports.impostor !== true) throw new Error('the other addon did not load');`;
      const { keys, url } = loadAfter(loader, before);
      assert.deepEqual(keys, ['prepareUrl', 'setJSessionID', 'setMac', 'setSerial'],
        loader.label);
      assert.deepEqual(url, expected, loader.label);
    }
  });
