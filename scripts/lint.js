'use strict';
// The C++ as the project keeps it: every tracked source formatted as
// .clang-format says, and the module's sources (src/) clean under the
// checks of .clang-tidy, against the running Node's headers and against
// Node 24's, where the module reads strings in place (the cached package
// that scripts/nodes.js fetches, as the builds for each line do). Any
// difference or warning fails; each is printed.
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { onPath } = require('./build');
const { nodePackage } = require('./nodes');

const root = path.join(__dirname, '..');

function missing(tool) {
  return `${tool} is not installed: \`apt-get install ${tool}\`, then \`npm run lint\``;
}

function tracked(...patterns) {
  return execFileSync('git', ['ls-files', ...patterns], { cwd: root, encoding: 'utf8' })
    .split('\n').filter(Boolean);
}

// The headers the module is built against here: LINK_NODEDIR's, else the
// running Node's own.
function nodeHeaders() {
  const prefix = process.env.LINK_NODEDIR ?? path.dirname(path.dirname(process.execPath));
  const headers = path.join(prefix, 'include', 'node');
  if (!fs.existsSync(path.join(headers, 'node.h'))) {
    throw new Error(`no Node headers in ${headers}: LINK_NODEDIR names a Node prefix that has them`);
  }
  return headers;
}

// The Node version that headers are of, from node_version.h.
function headersVersion(headers) {
  const text = fs.readFileSync(path.join(headers, 'node_version.h'), 'utf8');
  const part = (name) => text.match(new RegExp(`#define NODE_${name}_VERSION (\\d+)`))[1];
  return `${part('MAJOR')}.${part('MINOR')}.${part('PATCH')}`;
}

// Node 24 is the first line with the engine's string views, so the module
// compiles its in-place reading only against its headers or later ones;
// later lines' headers need a std::source_location that Debian 12's
// clang-tidy does not parse.
const viewsLine = 24;

function run(command, args) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { cwd: root });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('close', (code) => resolve({ ok: code === 0, output }));
  });
}

async function main() {
  for (const tool of ['clang-format', 'clang-tidy']) {
    if (!onPath(tool)) throw new Error(missing(tool));
  }
  const sources = tracked('*.cc', '*.h');
  const format = await run('clang-format', ['--dry-run', '-Werror', ...sources]);
  if (!format.ok) console.log(format.output.trim());

  const own = nodeHeaders();
  const headerSets = [own];
  if (Number(headersVersion(own).split('.')[0]) !== viewsLine) {
    headerSets.push(path.join(nodePackage('x64', viewsLine), 'include', 'node'));
  }
  const queue = headerSets.flatMap((headers) => {
    // Node 23 and later need C++20, as binding.gyp's builds get from node-gyp.
    const standard = Number(headersVersion(headers).split('.')[0]) >= 23 ? 'c++20' : 'c++17';
    return tracked('src/*.cc').map((file) => ({ file, headers, standard }));
  });
  const failed = [];
  const worker = async () => {
    for (let job = queue.shift(); job; job = queue.shift()) {
      const { file, headers, standard } = job;
      const defines = file === 'src/napi.cc' ? ['-DNAPI_VERSION=1'] : [];
      const { ok, output } = await run('clang-tidy', ['--quiet', '--warnings-as-errors=*',
        file, '--', `-std=${standard}`, `-I${headers}`, ...defines]);
      const warnings = output.split('\n').filter((line) => /: (warning|error): /.test(line));
      if (!ok || warnings.length > 0) {
        failed.push(`${file} (Node ${headersVersion(headers)}'s headers):\n${output.trim()}`);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(4, os.cpus().length) }, worker));
  for (const report of failed) console.log(report);

  const versions = headerSets.map((headers) => `v${headersVersion(headers)}`).join(' and ');
  console.log(`clang-format: ${format.ok ? 'clean' : 'differs'} (${sources.length} files); ` +
    `clang-tidy: ${failed.length === 0 ? 'clean' : `${failed.length} files warned`} ` +
    `(src/, Node ${versions}'s headers)`);
  process.exitCode = format.ok && failed.length === 0 ? 0 : 1;
}

main().catch((error) => {
  console.error(error.message);
  process.exit(1);
});
