'use strict';
// The npm tarball as a user gets it: packed, checked by attw and publint,
// installed into an empty project, loaded through require and import, and
// type-checked; and the install and build scripts when something is missing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { lines, arches, cacheRoot } = require('../scripts/nodes');

const name = 'hdnts-link';
const root = path.join(__dirname, '..');
const npmCli = process.env.npm_execpath?.endsWith('.js')
  ? process.env.npm_execpath
  : path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules',
    'npm', 'bin', 'npm-cli.js');
const npm = (args, cwd, env = process.env) => execFileSync(process.execPath,
  [npmCli, ...args], { cwd, env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const node = (args, cwd, binary = process.execPath) => execFileSync(binary, args,
  { cwd, encoding: 'utf8' });
const bin = (tool) => path.join(root, 'node_modules', '.bin', tool);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'link-package-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));

// Packed without the prepack check, which refuses a checkout without its
// prebuilds (tested below).
const tarball = path.join(work, npm(['pack', '--silent', '--ignore-scripts',
  '--pack-destination', work], root).trim().split('\n').pop());
const hasPrebuild = fs.existsSync(
  path.join(root, 'prebuilds', `${process.platform}-${process.arch}`));
// An official Node of another line, when the prebuild step has fetched one.
const otherNode = path.join(cacheRoot, `${process.arch}-${lines[1]}`, 'package',
  'bin', 'node');

function consumer(dirName, installFlags, env) {
  const dir = path.join(work, dirName);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'),
    JSON.stringify({ name: dirName, private: true }));
  npm(['install', tarball, '--no-audit', '--no-fund', ...installFlags], dir,
    { ...process.env, ...env });
  return dir;
}

const url = "'ak:https://cdn/v?hdnts=exp=1'";
const expected = 'https://cdn/v?hdnts=data=~exp=1';

function assertLoads(dir, binary) {
  assert.equal(node(['-e', `const link = require('${name}');
    if (require('${name}/package.json').name !== '${name}') throw new Error();
    process.stdout.write(link.prepareUrl(${url}))`], dir, binary), expected);
  fs.writeFileSync(path.join(dir, 'check.mjs'), `
    import link from '${name}';
    import { prepareUrl, setMac, setSerial, setJSessionID } from '${name}';
    if (link.prepareUrl !== prepareUrl || typeof setMac !== 'function' ||
        typeof setSerial !== 'function' || typeof setJSessionID !== 'function') {
      throw new Error('the ES module exports differ');
    }
    process.stdout.write(prepareUrl(${url}));`);
  assert.equal(node(['check.mjs'], dir, binary), expected);
}

test('the tarball holds only what a user needs', () => {
  const listing = JSON.parse(npm(['pack', '--dry-run', '--json', '--ignore-scripts'], root))[0];
  const files = listing.files.map((f) => f.path).sort();
  const allowed = /^(README\.md|LICENSE|CHANGELOG\.md|package\.json|index\.(cjs|mjs|d\.cts|d\.mts)|binding\.gyp|scripts\/build\.js|src\/[a-z0-9_]+\.(cc|h)|prebuilds\/linux-(x64|arm64)\/node\.abi\d+\.glibc\.node)$/;
  for (const file of files) assert.match(file, allowed);
  const prebuilt = hasPrebuild
    ? fs.readdirSync(path.join(root, 'prebuilds'), { recursive: true })
      .filter((file) => file.endsWith('.node'))
      .map((file) => `prebuilds/${file}`)
    : [];
  for (const needed of ['binding.gyp', 'index.cjs', 'index.d.cts', 'index.d.mts',
    'src/link.cc', ...prebuilt]) {
    assert.ok(files.includes(needed), needed);
  }
});

test('attw finds the types right in every resolution mode, publint finds nothing', () => {
  execFileSync(bin('attw'), [tarball, '--format', 'ascii'], { encoding: 'utf8' });
  const lint = execFileSync(bin('publint'), ['run', tarball, '--strict'],
    { encoding: 'utf8' });
  assert.match(lint, /All good/);
});

test('installed from the tarball, it loads through require and import', () => {
  assertLoads(consumer('with-scripts', []));
});

test('asked to build from source, the install compiles', () => {
  const dir = consumer('from-source', [], { npm_config_build_from_source: 'true' });
  assert.ok(fs.existsSync(
    path.join(dir, 'node_modules', name, 'build', 'Release', 'link.node')));
  assertLoads(dir);
});

test('a build for another Node line falls back to the matching prebuild',
  { skip: !(hasPrebuild && fs.existsSync(otherNode)) &&
    'needs the prebuilds and a second Node line (npm run prebuild)' },
  () => {
    assertLoads(path.join(work, 'from-source'), otherNode);
  });

test('installed with scripts disabled, a matching prebuild loads',
  { skip: !hasPrebuild && 'no prebuild for this platform (npm run prebuild)' },
  () => {
    const dir = consumer('without-scripts', ['--ignore-scripts']);
    assert.ok(!fs.existsSync(path.join(dir, 'node_modules', name, 'build')));
    assertLoads(dir);
  });

test('the declarations type-check a strict consumer and reject non-strings', () => {
  const dir = path.join(work, 'with-scripts');
  fs.writeFileSync(path.join(dir, 'consumer.mts'), `
    import link, { prepareUrl, setMac } from '${name}';
    setMac('00:1a:2b:3c:4d:5e');
    link.setSerial('sn-1');
    // @ts-expect-error a session id is a string
    link.setJSessionID(undefined);
    const url: string = prepareUrl('ak:https://cdn/v?hdnts=exp=1');
    // @ts-expect-error the setters return nothing
    const nothing: string = link.setMac('x');
    export { url, nothing };`);
  fs.writeFileSync(path.join(dir, 'consumer.cts'), `
    import link = require('${name}');
    // @ts-expect-error a URL is a string
    link.prepareUrl(42);
    const url: string = link.prepareUrl('ak:x?hdnts=1');
    export = url;`);
  const tsc = require.resolve('typescript/bin/tsc');
  node([tsc, '--noEmit', '--strict', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', 'consumer.mts', 'consumer.cts'], dir);
});

// A copy of the checkout's scripts and sources, for runs that must not
// touch the checkout.
function checkoutCopy(dirName) {
  const dir = path.join(work, dirName);
  fs.mkdirSync(dir);
  for (const entry of ['package.json', 'binding.gyp', 'index.cjs', 'scripts', 'src']) {
    fs.cpSync(path.join(root, entry), path.join(dir, entry), { recursive: true });
  }
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(dir, 'node_modules'));
  return dir;
}

// A PATH with every program of the given folders but those named.
function pathWithout(hidden) {
  const dir = fs.mkdtempSync(path.join(work, 'bin-'));
  for (const from of ['/usr/local/bin', '/usr/bin', path.dirname(process.execPath)]) {
    if (!fs.existsSync(from)) continue;
    for (const program of fs.readdirSync(from)) {
      const target = path.join(dir, program);
      if (!hidden(program) && !fs.existsSync(target)) {
        fs.symlinkSync(path.join(from, program), target);
      }
    }
  }
  return dir;
}

const otherHeaders = path.join(cacheRoot, `${process.arch}-${lines.at(-1)}`, 'package');

test('a build against another Node\'s headers fails and says why',
  { skip: (!fs.existsSync(path.join(otherHeaders, 'include')) ||
    process.versions.modules === '147') && 'needs the Node 26 headers (npm run prebuild)' },
  () => {
    const dir = checkoutCopy('other-headers');
    // What an npm config's nodedir does to node-gyp.
    const result = spawnSync(process.execPath, ['scripts/build.js'], {
      cwd: dir, encoding: 'utf8',
      env: { ...process.env, npm_config_nodedir: otherHeaders },
    });
    assert.equal(result.status, 1);
    assert.match(result.stderr, /The module was built but does not load in this Node.*\n.*nodedir/);
  });

test('npm pack refuses a checkout without all eight prebuilds', () => {
  const dir = checkoutCopy('no-prebuilds');
  const result = spawnSync(process.execPath, ['scripts/prepack.js'],
    { cwd: dir, encoding: 'utf8' });
  assert.equal(result.status, 1);
  assert.match(result.stderr, /8 of 8 prebuilt binaries are missing.*npm run prebuild/);
});

test('without a compiler or a prebuild, the install says what to install', () => {
  const dir = checkoutCopy('no-compiler');
  const result = spawnSync(process.execPath, ['scripts/build.js', '--install'], {
    cwd: dir, encoding: 'utf8',
    env: { ...process.env, PATH: pathWithout((p) => /^(make|g\+\+.*|python3.*)$/.test(p)) },
  });
  assert.equal(result.status, 1);
  assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);
  assert.match(result.stderr, new RegExp(`no prebuilt binary for linux-${process.arch} ` +
    `with Node ABI ${process.versions.modules}.*make, g\\+\\+, python3.*apt-get install`));
});

const allCached = arches.every((arch) => lines.every((line) => fs.existsSync(
  path.join(cacheRoot, `${arch}-${line}`, 'package', 'include'))));

test('the prebuild without the cross compiler keeps the x64 binaries and says why',
  { skip: !allCached && 'the Node packages are not cached yet (npm run prebuild)' },
  () => {
    const dir = checkoutCopy('no-cross');
    // A temporary folder of its own, where every build's folder must be gone.
    const temporary = fs.mkdtempSync(path.join(work, 'tmp-'));
    const result = spawnSync(process.execPath, ['scripts/prebuild.js'], {
      cwd: dir, encoding: 'utf8',
      env: {
        ...process.env, TMPDIR: temporary,
        PATH: pathWithout((p) => p.startsWith('aarch64-linux-gnu-')),
      },
    });
    assert.equal(result.status, 1);
    assert.match(result.stderr, /^no aarch64-linux-gnu-g\+\+ .*g\+\+-aarch64-linux-gnu$/m);
    assert.equal(result.stderr.trim().split('\n').length, 1, result.stderr);
    assert.equal(fs.readdirSync(path.join(dir, 'prebuilds', 'linux-x64')).length,
      lines.length);
    assert.ok(!fs.existsSync(path.join(dir, 'prebuilds', 'linux-arm64')));
    assert.deepEqual(fs.readdirSync(temporary), []);
  });
