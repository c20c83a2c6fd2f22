'use strict';
// The npm tarball as a user gets it: packed, checked by attw and publint,
// installed into an empty project, loaded through require and import, and
// type-checked; and the install and build scripts when something is missing.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, fork, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { lines, arches, abis, cacheRoot } = require('../scripts/nodes');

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

// What npm wrote to stderr while installing each consumer.
const installErrors = {};

function consumer(dirName, installFlags, env) {
  const dir = path.join(work, dirName);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'),
    JSON.stringify({ name: dirName, private: true }));
  const result = spawnSync(process.execPath,
    [npmCli, 'install', tarball, '--no-audit', '--no-fund', ...installFlags],
    { cwd: dir, env: { ...process.env, ...env }, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  installErrors[dirName] = result.stderr;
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
  const allowed = /^(README\.md|LICENSE|CHANGELOG\.md|package\.json|index\.(cjs|d\.cts)|slow-path\.cjs|binding\.gyp|scripts\/build\.js|src\/[a-z0-9_]+\.(cc|h)|examples\/prepare-url\.(js|mjs|mts)|prebuilds\/linux-(x64|arm64)\/node\.(abi\d+|napi)\.glibc\.node|prebuilds\/(SHA256SUMS|manifest\.json))$/;
  for (const file of files) assert.match(file, allowed);
  const prebuilt = hasPrebuild
    ? fs.readdirSync(path.join(root, 'prebuilds'), { recursive: true })
      .filter((file) => file.endsWith('.node'))
      .map((file) => `prebuilds/${file}`)
    : [];
  for (const needed of ['binding.gyp', 'index.cjs', 'slow-path.cjs', 'index.d.cts',
    'src/link.cc', ...prebuilt, ...(hasPrebuild ? ['prebuilds/SHA256SUMS'] : [])]) {
    assert.ok(files.includes(needed), needed);
  }
});

// Every file or folder of the repository that the README names is in the
// tarball, where users read it, or the README says it is the repository's:
// in the same paragraph, or in the first paragraph of its section.
test('what the README points to is in the tarball or said to be in the repository', () => {
  const listing = JSON.parse(npm(['pack', '--dry-run', '--json', '--ignore-scripts'], root))[0];
  const packed = listing.files.map((f) => f.path);
  const tracked = execFileSync('git', ['ls-files'], { cwd: root, encoding: 'utf8' })
    .split('\n').filter(Boolean);
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8')
    .replace(/^```[\s\S]*?^```$/gm, '');
  const within = (files, named) => files.some((file) => file === named.replace(/\/$/, '') ||
    (named.endsWith('/') && file.startsWith(named)));
  const checked = [];
  for (const section of readme.split(/^(?=#+ )/m)) {
    const paragraphs = section.split(/\n\s*\n/);
    const sectionSays = /\brepository\b/.test(paragraphs.slice(0, 2).join('\n'));
    for (const paragraph of paragraphs) {
      for (const [, named] of paragraph.matchAll(/`([\w.-]+(?:\/[\w.-]*)*)`/g)) {
        if (!within(tracked, named)) continue;
        checked.push(named);
        assert.ok(within(packed, named) || sectionSays || /\brepository\b/.test(paragraph),
          `the README names ${named}, which is not in the tarball, as if it were`);
      }
    }
  }
  for (const named of ['examples/', 'bench/README.md', '.ci/run']) {
    assert.ok(checked.includes(named), named);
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

test('the examples the README points to run where the package is installed', () => {
  const dir = path.join(work, 'with-scripts', 'node_modules', name, 'examples');
  assert.match(node([path.join(dir, 'prepare-url.js')], dir),
    /^marked: +https:\/\/media\.example\.com\/\S+\?hdnts=data=[0-9a-f]{32}~exp=/m);
  assert.match(node([path.join(dir, 'prepare-url.mjs')], dir), /\?hdnts=data=[0-9a-f]{32}~exp=/);
});

// The package's own variable, which npm does not know and so does not warn
// about, and npm's conventional build_from_source config.
for (const [dirName, env] of [
  ['from-source', { HDNTS_LINK_BUILD_FROM_SOURCE: '1' }],
  ['from-source-npm-config', { npm_config_build_from_source: 'true' }],
]) {
  test(`asked to build from source with ${Object.keys(env)[0]}, the install compiles`, () => {
    const dir = consumer(dirName, [], env);
    assert.ok(fs.existsSync(
      path.join(dir, 'node_modules', name, 'build', 'Release', 'link.node')));
    assertLoads(dir);
    if (env.HDNTS_LINK_BUILD_FROM_SOURCE) {
      assert.doesNotMatch(installErrors[dirName], /Unknown (env|cli) config/);
    }
  });
}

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
  fs.mkdirSync(dir, { recursive: true });
  for (const entry of ['package.json', 'binding.gyp', 'index.cjs', 'slow-path.cjs',
    'scripts', 'src']) {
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

test('a good build prints one line', () => {
  const dir = checkoutCopy('quiet');
  const result = spawnSync(process.execPath, ['scripts/build.js'],
    { cwd: dir, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  assert.equal(result.stderr, '');
  assert.equal(result.stdout, 'hdnts-link: built build/Release/link.node, ' +
    `build/Release/link_napi.node for Node ${process.version} (ABI ${process.versions.modules})\n`);
});

// A failed build shows what is worth reading, none of node-gyp's progress,
// and ends with its cause.
const failedBuilds = [
  {
    title: 'against another Node\'s headers',
    skip: (!fs.existsSync(path.join(otherHeaders, 'include')) ||
      process.versions.modules === '147') && 'needs the Node 26 headers (npm run prebuild)',
    // What an npm config's nodedir does to node-gyp.
    env: { npm_config_nodedir: otherHeaders },
    // Bound in full at load, the module may fail in the dynamic linker
    // before Node compares ABIs: the message names the headers' ABI.
    last: /^The module was built but does not load in this Node \(v[\d.]+, ABI \d+\): it was built with the headers of ABI 147; .*\. Were the headers of another Node used\? .*`nodedir`/,
    most: 1,
  },
  {
    title: 'of a source that does not compile',
    change: (dir) => fs.appendFileSync(path.join(dir, 'src', 'md5.cc'), '\nint broken = ;\n'),
    last: /^hdnts-link: node-gyp build failed in \S+: \.\.\/src\/md5\.cc:\d+:\d+: error: /,
    most: 12,
  },
];

for (const { title, skip, env, change, last, most } of failedBuilds) {
  test(`a build ${title} fails and its last line says why`, { skip }, () => {
    const dir = checkoutCopy(`failed-${failedBuilds.findIndex((b) => b.title === title)}`);
    change?.(dir);
    const result = spawnSync(process.execPath, ['scripts/build.js'],
      { cwd: dir, encoding: 'utf8', env: { ...process.env, ...env } });
    assert.equal(result.status, 1);
    const output = `${result.stdout}${result.stderr}`.trim().split('\n');
    assert.match(output.at(-1), last, result.stderr);
    assert.ok(output.length <= most, result.stderr);
    assert.ok(!output.some((line) => /^gyp info|^\s+CXX\(target\)/.test(line)), result.stderr);
  });
}

test('LINK_NODEDIR wins over the nodedir of npm\'s config',
  { skip: !fs.existsSync(path.join(otherHeaders, 'include')) && 'needs the Node 26 headers' },
  (t) => {
    const prefix = path.dirname(path.dirname(process.execPath));
    if (!fs.existsSync(path.join(prefix, 'include', 'node', 'node.h'))) {
      t.skip('the running Node ships no headers');
      return;
    }
    const dir = checkoutCopy('link-nodedir');
    const result = spawnSync(process.execPath, ['scripts/build.js'], {
      cwd: dir, encoding: 'utf8',
      env: { ...process.env, npm_config_nodedir: otherHeaders, LINK_NODEDIR: prefix },
    });
    assert.equal(result.status, 0, result.stderr);
    assert.match(result.stdout, new RegExp(`\\(ABI ${process.versions.modules}\\)\\n$`));
  });

test('npm pack refuses a checkout without all ten prebuilds', () => {
  const dir = checkoutCopy('no-prebuilds');
  const result = spawnSync(process.execPath, ['scripts/prepack.js'],
    { cwd: dir, encoding: 'utf8' });
  assert.equal(result.status, 1);
  assert.match(result.stderr, /10 of 10 prebuilt binaries are missing.*node\.napi\.glibc\.node.*npm run prebuild/);
});

// A checkout copy with ten stand-in binaries and the manifest the
// prebuild writes for them, then changed as each case says.
test('npm pack refuses binaries not built from the sources being packed', () => {
  const cases = [
    { name: 'as the prebuild left them', change: () => {}, refused: null },
    { name: 'a source changed after', refused: /built from other sources/,
      change: (dir) => fs.appendFileSync(path.join(dir, 'src', 'md5.cc'), '\n') },
    { name: 'binding.gyp changed after', refused: /built from other sources/,
      change: (dir) => fs.appendFileSync(path.join(dir, 'binding.gyp'), '\n') },
    { name: 'a file the prebuild did not build', refused: /did not build: linux-x64\/old\.node/,
      change: (dir) => fs.writeFileSync(path.join(dir, 'prebuilds', 'linux-x64', 'old.node'), '') },
    { name: 'a binary changed after', refused: /other bytes .*linux-arm64\/node\.abi147/,
      change: (dir) => fs.appendFileSync(
        path.join(dir, 'prebuilds', 'linux-arm64', 'node.abi147.glibc.node'), 'x') },
    { name: 'no manifest', refused: /manifest\.json.* missing/,
      change: (dir) => fs.rmSync(path.join(dir, 'prebuilds', 'manifest.json')) },
    { name: 'SHA256SUMS edited', refused: /SHA256SUMS does not list/,
      change: (dir) => fs.appendFileSync(path.join(dir, 'prebuilds', 'SHA256SUMS'), '\n') },
  ];
  for (const [i, { name: label, change, refused }] of cases.entries()) {
    const dir = checkoutCopy(`manifest-${i}`);
    const targets = arches.flatMap((arch) => [...lines.map((line) => `abi${abis[line]}`), 'napi']
      .map((kind) => {
        const file = path.join(dir, 'prebuilds', `linux-${arch}`, `node.${kind}.glibc.node`);
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, `${arch} ${kind}`);
        return file;
      }));
    node(['-e', `require('./scripts/prebuild').writeManifest(${JSON.stringify(targets)})`], dir);
    change(dir);
    const result = spawnSync(process.execPath, ['scripts/prepack.js'],
      { cwd: dir, encoding: 'utf8' });
    if (refused) {
      assert.equal(result.status, 1, label);
      assert.match(result.stderr, refused, label);
      assert.match(result.stderr, /^not packing: .*npm run prebuild/, label);
    } else {
      assert.equal(result.status, 0, `${label}: ${result.stderr}`);
    }
  }
});

const noCompiler = pathWithout((p) => /^(g\+\+.*|c\+\+)$/.test(p));
const noTools = pathWithout((p) => /^(make|g\+\+.*|python3.*)$/.test(p));
const noPrebuild = `no prebuilt binary for linux-${process.arch} with Node ABI ` +
  `${process.versions.modules} \\(Node ${process.version.replace(/\./g, '\\.')}\\), and building`;

// Each way into a build, without a compiler: one line, naming what is
// missing and the command that builds where it ran. In the package's own
// checkout `npm rebuild hdnts-link` does nothing; in a project that
// installed it, that is the command.
const withoutCompiler = [
  { where: 'checkout', command: ['scripts/build.js', '--install'], path: noTools,
    says: `${noPrebuild} needs make, g\\+\\+, python3, .*then \`npm run compile\`` },
  { where: 'project/node_modules/hdnts-link', command: ['scripts/build.js', '--install'],
    says: `${noPrebuild} needs g\\+\\+, .*then \`npm rebuild hdnts-link\`` },
  { where: 'project/node_modules/hdnts-link', command: ['scripts/build.js', '--install'],
    env: { HDNTS_LINK_BUILD_FROM_SOURCE: '1' },
    says: 'building from source was asked for, and building needs g\\+\\+, .*then ' +
      '`HDNTS_LINK_BUILD_FROM_SOURCE=1 npm rebuild hdnts-link`' },
  { where: 'checkout', command: ['scripts/build.js'],
    says: 'building needs g\\+\\+, .*then `node scripts/build.js`' },
  { where: 'checkout', command: [npmCli, 'run', 'compile'],
    says: 'building needs g\\+\\+, .*then `npm run compile`' },
  { where: 'checkout', command: [npmCli, 'test'], says: 'building needs g\\+\\+, .*then `npm test`' },
];

test('without a compiler or a prebuild, each build says in one line what to install', () => {
  for (const [index, { where, command, path: PATH = noCompiler, env, says }] of
    withoutCompiler.entries()) {
    const dir = checkoutCopy(path.join(`no-compiler-${index}`, where));
    // As run by hand, not from the npm script that runs this test.
    const { npm_lifecycle_event: _, ...outside } = process.env;
    const result = spawnSync(process.execPath, command, {
      cwd: dir, encoding: 'utf8', env: { ...outside, ...env, PATH },
    });
    const label = `${command.at(-1)} in ${where}`;
    assert.notEqual(result.status, 0, label);
    // npm's own lines ("npm error …") aside, the build's one line.
    const lines = result.stderr.trim().split('\n').filter((line) => !/^npm /.test(line));
    assert.equal(lines.length, 1, `${label}: ${result.stderr}`);
    assert.match(lines[0], new RegExp(`^hdnts-link: ${says}\\.$`), label);
    assert.match(lines[0], /On Debian: `apt-get install g\+\+ make python3`/, label);
    assert.ok(!fs.existsSync(path.join(dir, 'build')), label);
  }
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
    assert.deepEqual(fs.readdirSync(path.join(dir, 'prebuilds', 'linux-x64')).sort(),
      [...lines.map((line) => `node.abi${abis[line]}.glibc.node`),
        'node.napi.glibc.node'].sort());
    assert.ok(!fs.existsSync(path.join(dir, 'prebuilds', 'linux-arm64')));
    assert.deepEqual(fs.readdirSync(temporary), []);
  });

test('arm64 binaries left from an earlier prebuild are refused by npm pack',
  { skip: !allCached && 'the Node packages are not cached yet (npm run prebuild)' },
  () => {
    const dir = checkoutCopy('stale-arm64');
    const stale = [...lines.map((line) => `node.abi${abis[line]}.glibc.node`),
      'node.napi.glibc.node'].map((file) => path.join(dir, 'prebuilds', 'linux-arm64', file));
    fs.mkdirSync(path.dirname(stale[0]), { recursive: true });
    for (const file of stale) fs.writeFileSync(file, 'built from older sources');
    const built = spawnSync(process.execPath, ['scripts/prebuild.js'], {
      cwd: dir, encoding: 'utf8',
      env: { ...process.env, PATH: pathWithout((p) => p.startsWith('aarch64-linux-gnu-')) },
    });
    assert.equal(built.status, 1);
    const packed = spawnSync(process.execPath, ['scripts/prepack.js'],
      { cwd: dir, encoding: 'utf8' });
    assert.equal(packed.status, 1);
    assert.match(packed.stderr, /did not build: linux-arm64\/node\.abi115\.glibc\.node, /);
  });

// What a process in a loader's folder prints by default: the .node files
// it loaded, or the error the loader threw.
const loadedOrError = `try {
    require('./index.cjs');
    process.stdout.write(Object.keys(require.cache).filter((f) => f.endsWith('.node'))
      .map((f) => require('node:path').basename(f)).join());
  } catch (error) { process.stdout.write('error: ' + error.message); }`;

// The loader in a folder of its own with the given prebuilds, running
// `script` there.
function loaderIn(dirName, files, env = {}, script = loadedOrError) {
  const dir = path.join(work, dirName);
  const prebuilds = path.join(dir, 'prebuilds', `${process.platform}-${process.arch}`);
  fs.mkdirSync(prebuilds, { recursive: true });
  for (const file of ['index.cjs', 'slow-path.cjs']) {
    fs.copyFileSync(path.join(root, file), path.join(dir, file));
  }
  for (const [file, from] of Object.entries(files)) {
    if (from === null) fs.writeFileSync(path.join(prebuilds, file), 'not a library');
    else fs.copyFileSync(from, path.join(prebuilds, file));
  }
  return spawnSync(process.execPath, ['-e', script],
    { cwd: dir, encoding: 'utf8', env: { ...process.env, HDNTS_LINK_BINDING: '', ...env } });
}

const release = path.join(root, 'build', 'Release');
const perLine = `node.abi${process.versions.modules}.glibc.node`;

test('the loader: the per-line build, else the Node-API build; forced by HDNTS_LINK_BINDING',
  { skip: !fs.existsSync(path.join(release, 'link_napi.node')) && 'needs a build (npm run compile)' },
  () => {
    const both = { [perLine]: path.join(release, 'link.node'),
      'node.napi.glibc.node': path.join(release, 'link_napi.node') };
    assert.equal(loaderIn('loader-both', both).stdout, perLine);
    assert.equal(loaderIn('loader-forced', both, { HDNTS_LINK_BINDING: 'napi' }).stdout,
      'node.napi.glibc.node');
    // No per-line build for this line, or one that does not load.
    assert.equal(loaderIn('loader-napi-only', { 'node.napi.glibc.node': both['node.napi.glibc.node'] })
      .stdout, 'node.napi.glibc.node');
    assert.equal(loaderIn('loader-broken', { ...both, [perLine]: null }).stdout,
      'node.napi.glibc.node');
    assert.match(loaderIn('loader-v8-only', { 'node.napi.glibc.node': both['node.napi.glibc.node'] },
      { HDNTS_LINK_BINDING: 'v8' }).stdout, /^error: .*no build loads/);
    // Quoted, so that what is wrong with the value shows.
    for (const [dir, value] of [['loader-unknown', 'v9'], ['loader-spaced', 'napi ']]) {
      assert.equal(loaderIn(dir, both, { HDNTS_LINK_BINDING: value }).stdout.split('\n')[0],
        `error: hdnts-link: HDNTS_LINK_BINDING="${value}" names no build ` +
        '(napi or v8; unset, the loader chooses)');
    }
  });

// The loader loads a file itself, without require: it must leave what
// require would. The module it loaded is cached under the name require
// finds, and is the loader's only .node child (not the build that failed); a
// build required before the package is the one the package exports.
test('the loader leaves require.cache and the children as require would',
  { skip: !fs.existsSync(path.join(release, 'link_napi.node')) && 'needs a build (npm run compile)' },
  () => {
    const prebuilt = `./prebuilds/${process.platform}-${process.arch}`;
    const report = (before) => `const path = require('node:path');
      const first = ${before ? `require('${prebuilt}/${before}')` : 'undefined'};
      const link = require('./index.cjs');
      const names = (modules) => modules.map((m) => path.basename(m.filename)).join();
      const loaded = Object.values(require.cache).filter((m) => m.filename.endsWith('.node'));
      process.stdout.write(JSON.stringify({
        cached: names(loaded),
        children: names(require.cache[require.resolve('./index.cjs')].children
          .filter((m) => m.filename.endsWith('.node'))),
        same: link === require(path.resolve(loaded[0].filename)) &&
          (first === undefined || first === link),
      }));`;
    const napi = path.join(release, 'link_napi.node');
    const cases = [
      { dir: 'cache-broken', files: { [perLine]: null, 'node.napi.glibc.node': napi },
        cached: 'node.napi.glibc.node', children: 'node.napi.glibc.node' },
      { dir: 'cache-per-line', files: { [perLine]: path.join(release, 'link.node') },
        cached: perLine, children: perLine },
      { dir: 'cache-required-before', before: 'node.napi.glibc.node',
        files: { 'node.napi.glibc.node': napi }, env: { HDNTS_LINK_BINDING: 'napi' },
        cached: 'node.napi.glibc.node', children: 'node.napi.glibc.node' },
    ];
    for (const { dir, files, env, before, cached, children } of cases) {
      const { stdout, stderr } = loaderIn(dir, files, env, report(before));
      assert.deepEqual(JSON.parse(stdout || 'null'), { cached, children, same: true },
        `${dir}: ${stderr}`);
    }
  });

// Under `node --watch`, the module loaded is among the files the watcher is
// told of, as after require, so that rebuilding it restarts the process.
test('the loader reports the module it loads to node --watch',
  { skip: !fs.existsSync(path.join(release, 'link_napi.node')) && 'needs a build (npm run compile)' },
  async () => {
    const dir = path.join(work, 'watched');
    loaderIn('watched', { 'node.napi.glibc.node': path.join(release, 'link_napi.node') });
    const child = fork(path.join(dir, 'index.cjs'), [], {
      cwd: dir, stdio: 'ignore',
      env: { ...process.env, HDNTS_LINK_BINDING: 'napi', WATCH_REPORT_DEPENDENCIES: '1' },
    });
    const reported = [];
    child.on('message', (message) => reported.push(...(message['watch:require'] ?? [])));
    const [code] = await once(child, 'exit');
    assert.equal(code, 0);
    assert.ok(reported.some((file) => file?.endsWith('node.napi.glibc.node')),
      `reported: ${reported.join(', ')}`);
  });

// Where building from source would not help, the error says what would.
// Node refuses addons in the same words under its permission model and
// under --no-addons.
test('with addons refused by Node, the error says by which flag',
  { skip: !fs.existsSync(path.join(release, 'link_napi.node')) && 'needs a build (npm run compile)' },
  () => {
    const dir = path.join(work, 'loader-no-addons');
    loaderIn('loader-no-addons', { 'node.napi.glibc.node': path.join(release, 'link_napi.node') });
    const permission = Number(process.versions.node.split('.')[0]) >= 22
      ? '--permission' : '--experimental-permission';
    const cases = [
      { flags: [permission, '--allow-fs-read=*'],
        advice: /\nNode's permission model keeps native addons out unless it is given --allow-addons as well\./ },
      { flags: ['--no-addons'], advice: /\nNode runs with --no-addons \(.*\), and this package is a native addon\./ },
    ];
    for (const { flags, advice } of cases) {
      const { status, stderr } = spawnSync(process.execPath,
        [...flags, '--no-warnings', '-e', "require('./index.cjs')"], { cwd: dir, encoding: 'utf8' });
      assert.notEqual(status, 0);
      assert.match(stderr, /node\.napi\.glibc\.node: Cannot load native addon because loading addons is disabled/);
      assert.match(stderr, advice, flags.join(' '));
      assert.doesNotMatch(stderr, /Build it from source/);
    }
  });

test('when nothing loads, the error names each file tried and why it failed', () => {
  const { stdout } = loaderIn('loader-none', { [perLine]: null });
  const tried = stdout.split('\n').filter((line) => line.startsWith('  '));
  const dir = `prebuilds/${process.platform}-${process.arch}`;
  assert.deepEqual(tried.map((line) => line.trim().replace(/: .*/, '')), [
    'build/Release/link.node', `${dir}/${perLine}`, 'build/Release/link_napi.node',
    `${dir}/node.napi.glibc.node`]);
  assert.match(tried[0], /: not found$/);
  assert.match(tried[1], /: .*(invalid ELF header|file too short)/);
  assert.match(tried[3], /: not found$/);
  assert.match(stdout, /^error: hdnts-link: no build loads in Node v[\d.]+ \(ABI \d+\)/);
  assert.match(stdout, /HDNTS_LINK_BUILD_FROM_SOURCE=1 npm rebuild hdnts-link/);
});
