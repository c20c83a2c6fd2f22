'use strict';
// The npm tarball as a user gets it: packed, installed into an empty
// project, loaded through require and import, and type-checked.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const npmCli = process.env.npm_execpath?.endsWith('.js')
  ? process.env.npm_execpath
  : path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules',
    'npm', 'bin', 'npm-cli.js');
const npm = (args, cwd) => execFileSync(process.execPath, [npmCli, ...args],
  { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const node = (args, cwd) => execFileSync(process.execPath, args,
  { cwd, encoding: 'utf8' });

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'link-package-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

const tarball = path.join(work,
  npm(['pack', '--silent', '--pack-destination', work], root).trim().split('\n').pop());
const hasPrebuild = fs.existsSync(
  path.join(root, 'prebuilds', `${process.platform}-${process.arch}`));

function consumer(name, installFlags) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'),
    JSON.stringify({ name, private: true }));
  npm(['install', tarball, '--no-audit', '--no-fund', ...installFlags], dir);
  return dir;
}

function assertLoads(dir) {
  const url = "'ak:https://cdn/v?hdnts=exp=1'";
  const expected = 'https://cdn/v?hdnts=data=~exp=1';
  assert.equal(node(['-e',
    `const link = require('link'); process.stdout.write(link.prepareUrl(${url}))`],
  dir), expected);
  fs.writeFileSync(path.join(dir, 'check.mjs'), `
    import link from 'link';
    import { prepareUrl, setMac, setSerial, setJSessionID } from 'link';
    if (link.prepareUrl !== prepareUrl || typeof setMac !== 'function' ||
        typeof setSerial !== 'function' || typeof setJSessionID !== 'function') {
      throw new Error('the ES module exports differ');
    }
    process.stdout.write(prepareUrl(${url}));`);
  assert.equal(node(['check.mjs'], dir), expected);
}

test('the tarball holds only what a user needs', () => {
  const listing = JSON.parse(npm(['pack', '--dry-run', '--json'], root))[0];
  const files = listing.files.map((f) => f.path).sort();
  const allowed = /^(README\.md|LICENSE|package\.json|index\.(js|mjs|d\.ts)|binding\.gyp|scripts\/build\.js|src\/[a-z0-9]+\.(cc|h)|prebuilds\/linux-(x64|arm64)\/node\.abi\d+\.glibc\.node)$/;
  for (const file of files) assert.match(file, allowed);
  const prebuilt = hasPrebuild
    ? fs.readdirSync(path.join(root, 'prebuilds'), { recursive: true })
      .filter((file) => file.endsWith('.node'))
      .map((file) => `prebuilds/${file}`)
    : [];
  for (const needed of ['binding.gyp', 'index.js', 'index.d.ts', 'src/link.cc',
    ...prebuilt]) {
    assert.ok(files.includes(needed), needed);
  }
});

test('installed from the tarball, it loads through require and import', () => {
  assertLoads(consumer('with-scripts', []));
});

test('asked to build from source, the install compiles', () => {
  const dir = consumer('from-source', ['--build-from-source']);
  assert.ok(fs.existsSync(
    path.join(dir, 'node_modules', 'link', 'build', 'Release', 'link.node')));
  assertLoads(dir);
});

test('installed with scripts disabled, a matching prebuild loads',
  { skip: !hasPrebuild && 'no prebuild for this platform (npm run prebuild)' },
  () => {
    const dir = consumer('without-scripts', ['--ignore-scripts']);
    assert.ok(!fs.existsSync(path.join(dir, 'node_modules', 'link', 'build')));
    assertLoads(dir);
  });

test('the declarations type-check a strict consumer', () => {
  const dir = path.join(work, 'with-scripts');
  fs.writeFileSync(path.join(dir, 'consumer.mts'), `
    import link, { prepareUrl, setMac } from 'link';
    setMac('00:1a:2b:3c:4d:5e');
    link.setSerial('sn-1');
    link.setJSessionID(undefined);
    const url: string = prepareUrl('ak:https://cdn/v?hdnts=exp=1');
    // @ts-expect-error the setters return nothing
    const nothing: string = link.setMac('x');
    export { url, nothing };`);
  fs.writeFileSync(path.join(dir, 'consumer.cts'), `
    import link = require('link');
    const url: string = link.prepareUrl(42);
    export = url;`);
  const tsc = require.resolve('typescript/bin/tsc');
  node([tsc, '--noEmit', '--strict', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', 'consumer.mts', 'consumer.cts'], dir);
});
