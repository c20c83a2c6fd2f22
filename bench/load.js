'use strict';
// What `require('hdnts-link')` costs beside requiring the .node file it
// loads directly: time and resident memory, each in fresh processes, on
// every Node line whose binary is cached (scripts/nodes.js). The package is
// staged as installed (index.cjs, slow-path.cjs, package.json, prebuilds;
// no build/), so that the loader takes the path a user's install takes.
// Each is measured first in a process that has required nothing else, and
// then in one that has required another package by name before.
//   node bench/load.js [rounds]
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { lines, napiLines, abis, cacheRoot } = require('../scripts/nodes');

const root = path.join(__dirname, '..');
const rounds = Number(process.argv[2] ?? 30);
const name = 'hdnts-link';
const other = 'link-other';

// A consumer folder with the package in node_modules, beside the floor and
// the other package.
function stage(dir) {
  const installed = path.join(dir, 'node_modules', name);
  fs.mkdirSync(installed, { recursive: true });
  for (const file of ['package.json', 'index.cjs', 'slow-path.cjs', 'prebuilds']) {
    fs.cpSync(path.join(root, file), path.join(installed, file), { recursive: true });
  }
  fs.writeFileSync(path.join(dir, 'main.cjs'), probe);
  const smallPackage = (folder, entry) => {
    const at = path.join(dir, 'node_modules', folder);
    fs.mkdirSync(at);
    fs.writeFileSync(path.join(at, 'package.json'), JSON.stringify({ name: folder, main: 'index.cjs' }));
    fs.writeFileSync(path.join(at, 'index.cjs'), entry);
  };
  // The floor: a package whose entry only requires the file.
  smallPackage('link-floor', 'module.exports = require(process.env.LINK_FLOOR_FILE);\n');
  // Any other package an application may have required first.
  smallPackage(other, 'module.exports = {};\n');
}

// Where resident memory lies, by the kind of mapping: Node's own
// executable (its code and data, paged in as it runs), the main arena of
// the C library's heap, anonymous mappings (the engine's heap, thread
// stacks, the C library's other arenas and large blocks, Node's zeroed
// data) and the rest (the libraries, the .node file, the main stack, the
// kernel's own mappings).
const parts = ['executable', '[heap]', 'anonymous', 'other'];

// An application's main module, which requires what it is given, after
// what it is to have required first: the time that takes; then, once the
// process has settled (on Node 24 and later it keeps growing for a few
// milliseconds after a require, by as much as a quarter of a MiB, and by
// how much depends on what it required), the resident memory, counted page
// by page from /proc/self/smaps with its parts; and the .node file it
// loaded. The files are read into a buffer touched before the require, so
// that reading them adds no page.
const probe = `'use strict';
const fs = require('fs');
const buffer = Buffer.alloc(8 << 20, 1);
const read = (file) => {
  const fd = fs.openSync(file, 'r');
  let size = 0;
  for (let got; (got = fs.readSync(fd, buffer, size, buffer.length - size)) > 0;) size += got;
  fs.closeSync(fd);
  if (size === buffer.length) throw new Error(file + ' does not fit the buffer');
  return size;
};
const residentKiB = () => {
  const size = read('/proc/self/smaps_rollup');
  return parseInt(/^Rss:\\s+(\\d+)/m.exec(buffer.toString('latin1', 0, size))[1], 10);
};
const sleep = new Int32Array(new SharedArrayBuffer(4));
if (process.argv[3]) require(process.argv[3]);
const start = process.hrtime.bigint();
require(process.argv[2]);
const ns = Number(process.hrtime.bigint() - start);
// Settled: two readings 10 ms apart agree (at most 30 tries).
for (let last = residentKiB(), tries = 0; tries < 30; tries++) {
  Atomics.wait(sleep, 0, 0, 10);
  const now = residentKiB();
  if (now === last) break;
  last = now;
}
const size = read('/proc/self/smaps');
const parts = { executable: 0, '[heap]': 0, anonymous: 0, other: 0 };
let part;
let executableMappings = 0;
for (const line of buffer.toString('latin1', 0, size).split('\\n')) {
  const mapping = /^[0-9a-f]+-[0-9a-f]+ \\S+ \\S+ \\S+ \\S+\\s*(.*)$/.exec(line);
  if (mapping) {
    const name = mapping[1].replace(/ \\(deleted\\)$/, '');
    part = name === process.execPath ? 'executable'
      : name === '[heap]' ? '[heap]' : name === '' ? 'anonymous' : 'other';
    if (part === 'executable') executableMappings++;
  } else if (line.startsWith('Rss:')) {
    parts[part] += parseInt(line.slice(4), 10) * 1024;
  }
}
if (executableMappings === 0) throw new Error('no mapping of ' + process.execPath + ' in /proc/self/smaps');
const rss = Object.values(parts).reduce((a, b) => a + b, 0);
const loaded = Object.keys(require.cache).filter((f) => f.endsWith('.node'));
process.stdout.write(JSON.stringify({ ns, rss, parts, loaded }));
`;

// One fresh process.
function measure(node, dir, what, env, first) {
  return JSON.parse(execFileSync(node, ['main.cjs', what, ...(first ? [first] : [])], {
    cwd: dir, encoding: 'utf8', env: { ...process.env, ...env },
  }));
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
const mib = (bytes) => bytes / 2 ** 20;

// Rounds of one process for each of the package, the file it loads and
// the floor, alone and after the other package, in rotating order; the
// medians of the per-round differences to the file (alone, or after the
// other package).
function compare(node, dir, env) {
  const { loaded: [file] } = measure(node, dir, name, env);
  const floorEnv = { ...env, LINK_FLOOR_FILE: file };
  const sides = [];
  for (const first of [undefined, other]) {
    sides.push([name, env, first], [file, env, first], ['link-floor', floorEnv, first]);
  }
  const figures = {};
  const add = (key, value) => (figures[key] ??= []).push(value);
  for (let round = 0; round < rounds; round++) {
    const got = [];
    for (let k = 0; k < sides.length; k++) {
      const side = (round + k) % sides.length;
      got[side] = measure(node, dir, ...sides[side]);
    }
    for (const [after, [viaPackage, direct, floor]] of [['', got.slice(0, 3)], ['after ', got.slice(3)]]) {
      for (const [who, side] of [['package', viaPackage], ['floor', floor]]) {
        add(`${after}${who} ms`, (side.ns - direct.ns) / 1e6);
        add(`${after}${who} MiB`, mib(side.rss - direct.rss));
        if (after) continue;
        for (const part of parts) add(`${who} ${part}`, mib(side.parts[part] - direct.parts[part]));
      }
    }
  }
  const medians = Object.fromEntries(Object.entries(figures).map(([key, values]) => [key, median(values)]));
  return { file, ...medians };
}

// The prebuild that a run loads, which the package is staged with.
const prebuildOf = (line, env) => path.join(root, 'prebuilds', `linux-${process.arch}`,
  napiLines[line] || env.HDNTS_LINK_BINDING === 'napi'
    ? 'node.napi.glibc.node' : `node.abi${abis[line]}.glibc.node`);

function main() {
  if (!fs.existsSync(path.join(root, 'prebuilds'))) {
    throw new Error('bench/load.js stages the package with its prebuilds, and ' +
      'prebuilds/ is missing: run `npm run prebuild` first');
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'link-load-'));
  const rows = [];
  const splits = [];
  const afters = [];
  const unbuilt = new Set();
  try {
    stage(dir);
    const runs = [
      ...lines.map((line) => ({ line, env: {} })),
      ...Object.keys(napiLines).map((line) => ({ line: Number(line), env: {} })),
      ...lines.map((line) => ({ line, env: { HDNTS_LINK_BINDING: 'napi' } })),
    ].sort((a, b) => a.line - b.line);
    for (const { line, env } of runs) {
      const node = path.join(cacheRoot, `${process.arch}-${line}`, 'package', 'bin', 'node');
      if (!fs.existsSync(node)) continue;
      const prebuild = prebuildOf(line, env);
      if (!fs.existsSync(prebuild)) {
        unbuilt.add(path.relative(root, prebuild));
        continue;
      }
      const got = compare(node, dir, env);
      const row = {
        node: execFileSync(node, ['--version'], { encoding: 'utf8' }).trim(),
        loads: path.basename(got.file) + (env.HDNTS_LINK_BINDING ? ' (forced)' : ''),
      };
      // The package's and the floor's time and memory more, alone or
      // after the other package.
      const more = (after) => ({
        'ms more': got[`${after}package ms`].toFixed(3),
        'MiB more': got[`${after}package MiB`].toFixed(3),
        'floor: ms more': got[`${after}floor ms`].toFixed(3),
        'floor: MiB more': got[`${after}floor MiB`].toFixed(3),
      });
      const targets = got['package ms'] <= 1 && got['package MiB'] <= 0.5;
      rows.push({ ...row, ...more(''), 'target (<= 1 ms, <= 0.5 MiB)': targets ? 'met' : 'MISSED' });
      splits.push({
        ...row,
        ...Object.fromEntries(parts.map((part) => [part, got[`package ${part}`].toFixed(3)])),
        ...Object.fromEntries(parts.map((part) => [`floor: ${part}`, got[`floor ${part}`].toFixed(3)])),
      });
      afters.push({ ...row, ...more('after ') });
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  if (unbuilt.size > 0) {
    console.error(`not measured, for want of ${[...unbuilt].join(', ')}: run \`npm run prebuild\``);
  }
  if (rows.length === 0) {
    throw new Error(`no line measured: no Node binary cached in ${cacheRoot} with its ` +
      'prebuild; run `npm run prebuild` (and `npm run test:node-lines` for Node 25) first');
  }
  console.log(`${path.basename(__filename)}: ${rounds} rounds of six fresh ` +
    'processes a row (require of the package, of the file it loads, and of ' +
    'the floor: a package whose entry only requires that file; each alone ' +
    'and after another package), in rotating order; medians of the ' +
    'per-round differences to the file. Resident memory counted page by ' +
    'page (/proc/self/smaps).');
  console.table(rows);
  console.log('Where the resident memory more lies (MiB): pages of ' +
    "Node's executable, the C library's main arena ([heap]), anonymous " +
    "mappings (the engine's heap, thread stacks, other arenas), the rest");
  console.table(splits);
  console.log('The same in a process that has required another package by ' +
    'name first (a package whose entry exports an empty object)');
  console.table(afters);
}

try {
  main();
} catch (error) {
  console.error(error.message);
  process.exit(1);
}
