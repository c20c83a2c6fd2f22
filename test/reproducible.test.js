'use strict';
// The prebuilds are reproducible: the same sources built in two copies of
// the checkout, in folders of other names, with the Node headers found at
// other paths, at other times, give the same bytes and the same
// SHA256SUMS, and so does the checkout's own prebuild of them. Two targets
// (Node 26 on each architecture whose compiler is there) keep it short.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const { lines, abis, cacheRoot } = require('../scripts/nodes');
const { onPath } = require('../scripts/build');
const { sourcesDigest, manifestPath } = require('../scripts/prebuild');

const root = path.join(__dirname, '..');
const line = lines.at(-1);
const arches = ['x64', ...(onPath('aarch64-linux-gnu-g++') ? ['arm64'] : [])];
const targets = arches.map((arch) => `${arch}-${line}`);
const files = arches.map((arch) => `linux-${arch}/node.abi${abis[line]}.glibc.node`);
const cached = arches.every((arch) =>
  fs.existsSync(path.join(cacheRoot, `${arch}-${line}`, 'package', 'include')));

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'link-reproducible-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

function copy(dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (const entry of ['package.json', 'binding.gyp', 'scripts', 'src']) {
    fs.cpSync(path.join(root, entry), path.join(dir, entry), { recursive: true });
  }
  return dir;
}

async function prebuild(dir, env) {
  await promisify(execFile)(process.execPath, ['scripts/prebuild.js', ...targets],
    { cwd: dir, env: { ...process.env, ...env } });
  const read = (file) => fs.readFileSync(path.join(dir, 'prebuilds', file));
  return Object.fromEntries([...files, 'SHA256SUMS'].map((file) => [file, read(file)]));
}

test('two prebuilds in other folders at other times are the same bytes',
  { skip: !cached && `the Node ${line} headers are not cached (npm run prebuild)` },
  async () => {
    const first = await prebuild(copy(path.join(work, 'one')), {});
    // The headers through other paths, a temporary folder of another name,
    // and a later second.
    const cache = path.join(work, 'another-cache');
    for (const arch of arches) {
      fs.mkdirSync(cache, { recursive: true });
      fs.symlinkSync(path.join(cacheRoot, `${arch}-${line}`), path.join(cache, `${arch}-${line}`));
    }
    // A space in the build folder's path as in the checkout's.
    const temporary = fs.mkdtempSync(path.join(work, 'other tmp-'));
    await new Promise((resolve) => { setTimeout(resolve, 1100); });
    const second = await prebuild(copy(path.join(work, 'a second clone', 'named otherwise')),
      { LINK_NODE_CACHE: cache, TMPDIR: temporary });
    for (const file of Object.keys(first)) {
      assert.ok(first[file].equals(second[file]), `${file} differs between the two builds`);
    }
    assert.equal(first.SHA256SUMS.toString().trim().split('\n').length, files.length);

    // The checkout's prebuild, when it was made from these sources.
    let manifest = null;
    try {
      manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
    } catch {
      // No prebuild in the checkout.
    }
    if (manifest?.sources === sourcesDigest()) {
      for (const file of files) {
        assert.ok(first[file].equals(fs.readFileSync(path.join(root, 'prebuilds', file))),
          `${file} differs from the checkout's prebuild`);
      }
    }
  });
