'use strict';
// What `require('hdnts-link')` costs beside requiring the .node file it
// loads directly: time and resident memory, each in fresh processes, on
// every Node line whose binary is cached (scripts/nodes.js). The package is
// staged as installed (index.cjs, slow-path.cjs, package.json, prebuilds;
// no build/), so
// that the loader takes the path a user's install takes.
//   node bench/load.js [rounds]
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { lines, napiLines, cacheRoot } = require('../scripts/nodes');

const root = path.join(__dirname, '..');
const rounds = Number(process.argv[2] ?? 30);
const name = 'hdnts-link';

// A consumer folder with the package in node_modules.
function stage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'link-load-'));
  const installed = path.join(dir, 'node_modules', name);
  fs.mkdirSync(installed, { recursive: true });
  for (const file of ['package.json', 'index.cjs', 'slow-path.cjs', 'prebuilds']) {
    fs.cpSync(path.join(root, file), path.join(installed, file), { recursive: true });
  }
  fs.writeFileSync(path.join(dir, 'main.cjs'), probe);
  // The floor: a package whose entry only requires the file.
  const floor = path.join(dir, 'node_modules', 'link-floor');
  fs.mkdirSync(floor);
  fs.writeFileSync(path.join(floor, 'package.json'),
    JSON.stringify({ name: 'link-floor', main: 'index.cjs' }));
  fs.writeFileSync(path.join(floor, 'index.cjs'),
    'module.exports = require(process.env.LINK_FLOOR_FILE);\n');
  return { dir, installed };
}

// Where resident memory lies, by the kind of mapping: Node's own
// executable (its code and data, paged in as it runs), the C heap, and
// anonymous mappings (the engine's heap, mostly).
const parts = ['executable', 'C heap', 'anonymous'];

// An application's main module, which requires what it is given: the
// time that takes, the resident memory after it, that memory's parts (read
// from /proc/self/smaps once it is measured), and the .node file it loaded.
const probe = `'use strict';
const start = process.hrtime.bigint();
require(process.argv[2]);
const ns = Number(process.hrtime.bigint() - start);
const rss = process.memoryUsage.rss();
const parts = { executable: 0, 'C heap': 0, anonymous: 0 };
let part;
for (const line of require('fs').readFileSync('/proc/self/smaps', 'utf8').split('\\n')) {
  const mapping = /^[0-9a-f]+-[0-9a-f]+ \\S+ \\S+ \\S+ \\S+\\s*(.*)$/.exec(line);
  if (mapping) {
    const name = mapping[1];
    part = name === process.execPath ? 'executable'
      : name === '[heap]' ? 'C heap' : name === '' ? 'anonymous' : undefined;
  } else if (part && line.startsWith('Rss:')) {
    parts[part] += parseInt(line.slice(4), 10) * 1024;
  }
}
const loaded = Object.keys(require.cache).filter((f) => f.endsWith('.node'));
process.stdout.write(JSON.stringify({ ns, rss, parts, loaded }));
`;

// One fresh process.
function measure(node, dir, what, env) {
  return JSON.parse(execFileSync(node, ['main.cjs', what], {
    cwd: dir, encoding: 'utf8', env: { ...process.env, ...env },
  }));
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// Rounds of one process for each of the package, the file it loads and
// the floor, in rotating order; the medians of the per-round differences
// to the file.
function compare(node, dir, env) {
  const { loaded: [file] } = measure(node, dir, name, env);
  const floorEnv = { ...env, LINK_FLOOR_FILE: file };
  const sides = [[name, env], [file, env], ['link-floor', floorEnv]];
  const time = { package: [], floor: [] };
  const rss = { package: [], floor: [] };
  const split = Object.fromEntries(parts.map((part) => [part, { package: [], floor: [] }]));
  for (let round = 0; round < rounds; round++) {
    const got = [];
    for (let k = 0; k < sides.length; k++) {
      const side = (round + k) % sides.length;
      got[side] = measure(node, dir, ...sides[side]);
    }
    const [viaPackage, direct, floor] = got;
    time.package.push((viaPackage.ns - direct.ns) / 1e6);
    time.floor.push((floor.ns - direct.ns) / 1e6);
    rss.package.push((viaPackage.rss - direct.rss) / 2 ** 20);
    rss.floor.push((floor.rss - direct.rss) / 2 ** 20);
    for (const part of parts) {
      split[part].package.push((viaPackage.parts[part] - direct.parts[part]) / 2 ** 20);
      split[part].floor.push((floor.parts[part] - direct.parts[part]) / 2 ** 20);
    }
  }
  const medians = (side) => Object.fromEntries(parts.map((part) => [part, median(split[part][side])]));
  return {
    file, time: median(time.package), rss: median(rss.package),
    floorTime: median(time.floor), floorRss: median(rss.floor),
    parts: medians('package'), floorParts: medians('floor'),
  };
}

function main() {
  const { dir } = stage();
  const rows = [];
  const splits = [];
  try {
    const runs = [
      ...lines.map((line) => ({ line, env: {} })),
      ...Object.keys(napiLines).map((line) => ({ line: Number(line), env: {} })),
      ...lines.map((line) => ({ line, env: { HDNTS_LINK_BINDING: 'napi' } })),
    ].sort((a, b) => a.line - b.line);
    for (const { line, env } of runs) {
      const node = path.join(cacheRoot, `${process.arch}-${line}`, 'package', 'bin', 'node');
      if (!fs.existsSync(node)) continue;
      const {
        file, time, rss, floorTime, floorRss, parts: got, floorParts,
      } = compare(node, dir, env);
      const targets = time <= 1 && rss <= 0.5;
      const row = {
        node: execFileSync(node, ['--version'], { encoding: 'utf8' }).trim(),
        loads: path.basename(file) + (env.HDNTS_LINK_BINDING ? ' (forced)' : ''),
      };
      splits.push({
        ...row,
        ...Object.fromEntries(parts.map((part) => [part, got[part].toFixed(3)])),
        ...Object.fromEntries(parts.map((part) => [`floor: ${part}`, floorParts[part].toFixed(3)])),
      });
      rows.push({
        ...row,
        'ms more': time.toFixed(3),
        'MiB more': rss.toFixed(3),
        'floor: ms more': floorTime.toFixed(3),
        'floor: MiB more': floorRss.toFixed(3),
        'target (<= 1 ms, <= 0.5 MiB)': targets ? 'met' : 'MISSED',
      });
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.table(rows);
  console.log(`${path.basename(__filename)}: ${rounds} rounds of three fresh ` +
    'processes a row (require of the package, of the file it loads, and of ' +
    'the floor: a package whose entry only requires that file), in rotating ' +
    'order; medians of the per-round differences to the file');
  console.table(splits);
  console.log('The resident memory more (MiB), by where it lies: pages of ' +
    "Node's executable, the C heap, anonymous mappings (the engine's heap); " +
    'medians of the per-round differences to the file');
}

main();
