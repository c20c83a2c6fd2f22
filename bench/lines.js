'use strict';
// bench/calls.js on every supported Node line (x64, the official binaries
// in the cache that scripts/nodes.js fills), each with link.node and the
// floor built from this checkout against that line's headers, several
// pinned processes a line. Prints each line's table and the project's
// targets (bench/README.md) as met or missed.
//   node bench/lines.js [milliseconds per case] [--processes N] [--lines 20,26]
// The module is built as binding.gyp says, hardening flags included.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { lines, nodePackage } = require('../scripts/nodes');
const { build } = require('../scripts/build');

const root = path.join(__dirname, '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at < 0 ? fallback : args[at + 1];
};
const timePerCase = args.find((a, i) => /^\d+$/.test(a) && !/^--/.test(args[i - 1] ?? '')) ?? '2000';
const processes = option('--processes', '4');
const chosen = option('--lines', lines.join(',')).split(',').map(Number);

// The project's targets, each row's ratio to the JavaScript and to its floor.
const targets = {
  'setter, MD5 hash': { perJs: 0.18, perFloor: 1.25 },
  'setter, SHA-1 hash': { perJs: 0.2, perFloor: 1.25 },
  marked: { perJs: 1.0, perFloor: 1.3 },
  unmarked: { perFloor: 1.5 },
};
// The Node-API build's targets, set for Node 20 and 26 (other lines are
// shown without a verdict): the setters against the JavaScript, the marked
// URL against the per-line build.
const napiTargets = {
  'setter, MD5 hash': { perJs: 0.3 },
  'setter, SHA-1 hash': { perJs: 0.3 },
  marked: { perNative: 1.3 },
  unmarked: {},
};
const napiLines = [20, 26];
const targetOf = (row, line) => {
  if (row.binding === 'Node-API' && !napiLines.includes(line)) return {};
  const table = row.binding === 'Node-API' ? napiTargets : targets;
  return table[row.case] ?? table[/unmarked/.test(row.case) ? 'unmarked' : 'marked'];
};

// Builds the module and the floor for one line in a folder of its own.
async function buildFor(line) {
  const nodeDir = nodePackage(process.arch, line);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `link-bench-${line}-`));
  fs.cpSync(path.join(root, 'src'), path.join(dir, 'src'), { recursive: true });
  fs.copyFileSync(path.join(root, 'binding.gyp'), path.join(dir, 'binding.gyp'));
  fs.cpSync(path.join(__dirname, 'floor'), path.join(dir, 'bench', 'floor'), {
    recursive: true, filter: (from) => path.basename(from) !== 'build',
  });
  const quiet = { nodeDir, stdio: ['ignore', 'ignore', 'pipe'] };
  const link = await build({ dir, ...quiet });
  const floor = await build({ dir: path.join(dir, 'bench', 'floor'), ...quiet });
  return {
    dir, node: path.join(nodeDir, 'bin', 'node'),
    module: path.join(link.release, 'link.node'),
    floor: path.join(floor.release, 'floor.node'),
  };
}

async function main() {
  const results = [];
  for (const line of chosen) {
    const built = await buildFor(line);
    console.error(`node ${line}: ${processes} processes`);
    const run = spawnSync(built.node, [path.join(__dirname, 'calls.js'), timePerCase,
      '--processes', processes, '--json'], {
      encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'],
      env: { ...process.env, LINK_BENCH_MODULE: built.module, LINK_BENCH_FLOOR: built.floor },
    });
    fs.rmSync(built.dir, { recursive: true, force: true });
    if (run.status !== 0) throw new Error(`node ${line}: bench/calls.js failed`);
    results.push(JSON.parse(run.stdout));
  }
  const f = (x) => x.toFixed(3);
  const judged = (value, target) => (target === undefined ? '' :
    ` (<= ${target} ${value <= target ? 'met' : 'missed'})`);
  for (const result of results) {
    const { model, features, sha1 } = result.processor;
    console.log(`\nnode ${result.node}: ${result.processes} processes pinned to CPU ${result.pinned}, ` +
      `loops optimised: ${result.optimised ? 'all' : 'NOT ALL'}; ${model}; ${features}; SHA-1: ${sha1}`);
    console.log('| case | ns | JavaScript ns | / JavaScript (range) | floor | floor ns | / floor (range) | ' +
      'floor / JavaScript (range) | second floor: ns, / it, it / JavaScript (range), it / floor (range) |');
    console.log('|---|---|---|---|---|---|---|---|---|');
    for (const row of result.rows) {
      const target = targetOf(row, Number(/^v(\d+)/.exec(result.node)[1]));
      const binding = row.binding === 'native' ? ''
        : ` (${row.binding}: ${f(row.perNative)} × native${judged(row.perNative, target.perNative)}` +
          `${row.floorGapPerNative === undefined ? ''
            : `, its ${row.secondKind === 'read' ? 'read ' : ''}floor's gap ` +
              `${f(row.floorGapPerNative)} × native`})`;
      console.log(`| ${row.case}${binding} | ` +
        `${row.ns.toFixed(1)} | ${row.jsNs.toFixed(1)} | ` +
        `${f(row.perJs)}${judged(row.perJs, target.perJs)} (${row.perJsRange.map(f).join('-')}) | ` +
        `${row.floor} | ${row.floorNs.toFixed(1)} | ` +
        `${f(row.perFloor)}${judged(row.perFloor, target.perFloor)} (${row.perFloorRange.map(f).join('-')}) | ` +
        `${f(row.floorPerJs)} (${row.floorPerJsRange.map(f).join('-')}) | ` +
        `${row.secondNs === undefined ? '' : `${row.secondKind}: ${row.secondNs.toFixed(1)}, ` +
          `${f(row.perSecond)}, ${f(row.secondPerJs)} (${row.secondPerJsRange.map(f).join('-')}), ` +
          `${f(row.secondPerFloor)} (${row.secondPerFloorRange.map(f).join('-')})`} |`);
    }
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
