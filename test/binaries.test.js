'use strict';
// What every binary of the module asks of the system that loads it, and
// how it is built: each file under prebuilds/ (and build/Release), read as
// the dynamic linker and a reviewer would read it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { cacheRoot } = require('../scripts/nodes');
const { nodeGypScript } = require('../scripts/build');

const root = path.join(__dirname, '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const run = (command, args) => execFileSync(command, args,
  { encoding: 'utf8', maxBuffer: 64 * 2 ** 20 });

function nodeFiles(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true })
    .filter((file) => file.endsWith('.node'))
    .map((file) => path.join(dir, file)).sort();
}
const prebuilt = nodeFiles(path.join(root, 'prebuilds'));
const binaries = [...prebuilt, ...nodeFiles(path.join(root, 'build', 'Release'))];
const archOf = (file) => (/^ *Machine: +AArch64/m.test(run('readelf', ['-h', file]))
  ? 'arm64' : 'x64');
const label = (file) => path.relative(root, file);

// Dotted versions, compared part by part: 2.14 is later than 2.3.4.
function compareVersions(a, b) {
  const [x, y] = [a, b].map((v) => v.split('.').map(Number));
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

// The newest version of each kind (GLIBC, GLIBCXX, CXXABI) a binary needs,
// from its version-needs section.
function neededVersions(file) {
  const newest = {};
  for (const [, kind, version] of run('readelf', ['-V', '-W', file])
    .matchAll(/Name: (GLIBC|GLIBCXX|CXXABI)_([\d.]+)/g)) {
    if (!newest[kind] || compareVersions(version, newest[kind]) > 0) newest[kind] = version;
  }
  return newest;
}

// What the README promises, from its Installing section.
const installing = readme.slice(readme.indexOf('## Installing'),
  readme.indexOf('\n## ', readme.indexOf('## Installing') + 1));
const promised = {};
for (const [, arch, glibc] of installing.matchAll(/\| linux-(\w+), glibc ([\d.]+) or later \|/g)) {
  promised[arch] = {
    GLIBC: glibc,
    GLIBCXX: /`GLIBCXX_([\d.]+)`/.exec(installing)?.[1],
    CXXABI: /`CXXABI_([\d.]+)`/.exec(installing)?.[1],
  };
}

test('the README names the oldest C and C++ libraries for each architecture', () => {
  assert.deepEqual(Object.keys(promised).sort(), ['arm64', 'x64']);
  for (const figures of Object.values(promised)) {
    for (const value of Object.values(figures)) assert.match(value ?? '', /^\d+(\.\d+)+$/);
  }
});

test('the version comparison orders as the dynamic linker does', () => {
  for (const [a, b, sign] of [['2.14', '2.3.4', 1], ['2.17', '2.17', 0],
    ['3.4.9', '3.4.21', -1], ['2.34', '2.4', 1], ['1.3', '1.3.9', -1]]) {
    assert.equal(Math.sign(compareVersions(a, b)), sign, `${a} vs ${b}`);
  }
});

test('there are prebuilds to read', { skip: prebuilt.length === 0 &&
  'no prebuilds/ (npm run prebuild)' }, () => {
  assert.ok(prebuilt.length >= 8, prebuilt.join(', '));
});

test('no binary needs a newer C or C++ library than the README says', () => {
  for (const file of binaries) {
    const needed = neededVersions(file);
    assert.ok(needed.GLIBC, `${label(file)} names no glibc version`);
    for (const [kind, version] of Object.entries(needed)) {
      const limit = promised[archOf(file)][kind];
      assert.ok(compareVersions(version, limit) <= 0,
        `${label(file)} needs ${kind}_${version}, the README promises ${kind}_${limit}`);
    }
  }
});

// The first instruction of every exported function in .text.
function functionEntries(file, arch) {
  const objdump = arch === 'arm64' ? 'aarch64-linux-gnu-objdump' : 'objdump';
  const listing = run(objdump, ['-d', '-j', '.text', '--no-show-raw-insn', file]);
  const entries = [];
  for (const [, name, first] of listing.matchAll(/^[0-9a-f]+ <([^>+-]+)>:\n\s*[0-9a-f]+:\s+([^\n]*)/gm)) {
    entries.push({ name, first: first.trim().replace(/\s+/g, ' ') });
  }
  return entries;
}

test('every binary is hardened: full RELRO, stack protector, no executable stack, ' +
  'branch protection', () => {
  for (const file of binaries) {
    const arch = archOf(file);
    const dynamic = run('readelf', ['-d', '-W', file]);
    assert.match(dynamic, /\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW/, `${label(file)}: BIND_NOW`);
    const headers = run('readelf', ['-l', '-W', file]);
    assert.match(headers, /^\s*GNU_RELRO\s/m, `${label(file)}: GNU_RELRO`);
    const stack = /^\s*GNU_STACK\s.*\s(R?W?E?)\s+0x/m.exec(headers);
    assert.ok(stack && !stack[1].includes('E'), `${label(file)}: executable stack`);
    assert.match(run('nm', ['-D', file]), /\bU __stack_chk_fail\b/,
      `${label(file)}: __stack_chk_fail`);
    const entries = functionEntries(file, arch);
    assert.ok(entries.length > 20, `${label(file)}: ${entries.length} functions`);
    // Debian 12's crti.o lacks the property notes, so the instructions are
    // what is checked: every exported function is a landing pad.
    const pads = arch === 'x64' ? /^endbr64$/ : /^(paciasp|bti c)$/;
    for (const { name, first } of entries) {
      assert.match(first, pads, `${label(file)}: ${name} begins with ${first}`);
    }
    if (arch === 'arm64') {
      for (const pad of ['paciasp', 'bti c']) {
        assert.ok(entries.some(({ first }) => first === pad), `${label(file)}: ${pad}`);
      }
    }
  }
});

test('the static symbol table is stripped, the dynamic one kept', () => {
  for (const file of prebuilt) {
    const sections = run('readelf', ['-S', '-W', file]);
    assert.doesNotMatch(sections, /\s\.symtab\s/, `${label(file)}: .symtab`);
    assert.match(sections, /\s\.dynsym\s/, `${label(file)}: .dynsym`);
    assert.match(run('nm', ['-D', '--defined-only', file]), /\bT _Z3md5NSt7__cxx1112basic_string/,
      `${label(file)}: md5 in the dynamic symbol table`);
  }
});

// Bun implements the engine's interface itself and lacks some of its
// functions: with every symbol bound at load, a strong reference to one of
// them would fail the whole load there.
const bun = path.join(cacheRoot, `bun-${process.arch}-1.4`, 'package', 'bin', 'bun');
test('every engine function Bun lacks is referenced weakly by the builds it loads',
  { skip: !fs.existsSync(bun) && 'Bun is not cached (npm run test:node-lines)' }, () => {
    const defined = new Set(run('nm', ['-D', '--defined-only', bun]).split('\n')
      .map((line) => line.split(' ').at(-1).replace(/@.*/, '')));
    const loaded = prebuilt.filter((file) => file.endsWith(
      `linux-${process.arch}${path.sep}node.abi147.glibc.node`));
    assert.equal(loaded.length, prebuilt.length > 0 ? 1 : 0);
    for (const file of loaded) {
      const undefinedSymbols = run('nm', ['-D', '--undefined-only', file]).split('\n')
        .map((line) => /^\s+([Uw]) (_ZN?K?2v8\S+)/.exec(line)).filter(Boolean);
      const missing = undefinedSymbols.filter(([, , name]) => !defined.has(name));
      assert.ok(missing.length > 0, 'Bun lacks none of the engine functions used');
      for (const [, kind, name] of missing) {
        assert.equal(kind, 'w', `${label(file)}: ${name} is a strong reference`);
      }
    }
  });

test('optimisation is only in Release: a Debug build has no -O3', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'link-debug-'));
  try {
    fs.cpSync(path.join(root, 'src'), path.join(dir, 'src'), { recursive: true });
    fs.copyFileSync(path.join(root, 'binding.gyp'), path.join(dir, 'binding.gyp'));
    const headers = path.dirname(path.dirname(process.execPath));
    const nodedir = fs.existsSync(path.join(headers, 'include', 'node', 'common.gypi'))
      ? [`--nodedir=${headers}`] : [];
    execFileSync(process.execPath, [nodeGypScript(),
      'configure', '--debug', ...nodedir], { cwd: dir, stdio: 'ignore' });
    const makefiles = fs.readdirSync(path.join(dir, 'build'))
      .filter((file) => file.endsWith('.target.mk'));
    assert.ok(makefiles.length > 0);
    for (const makefile of makefiles) {
      const text = fs.readFileSync(path.join(dir, 'build', makefile), 'utf8');
      const flags = (config) => [...text.matchAll(
        new RegExp(`^(CFLAGS|CFLAGS_CC|CFLAGS_C)_${config} :=((?:.*\\\\\\n)*.*)$`, 'gm'))]
        .map((m) => m[2]).join(' ');
      assert.doesNotMatch(flags('Debug'), /-O[1-3s]\b/, `${makefile}: Debug`);
      assert.match(flags('Debug'), /-O0\b/, `${makefile}: Debug`);
      assert.match(flags('Release'), /-O3\b/, `${makefile}: Release`);
      assert.match(flags('Release'), /-D_FORTIFY_SOURCE=2\b/, `${makefile}: Release`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
