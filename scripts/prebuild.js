'use strict';
// Builds prebuilds/linux-<arch>/node.abi<ABI>.glibc.node for every
// supported Node line on x64 and arm64, and node.napi.glibc.node, the
// Node-API build, once an architecture, against the oldest line's headers: x64 with the machine's compiler,
// arm64 with Debian's cross compiler (g++-aarch64-linux-gnu), each against
// the official headers of that line. Writes prebuilds/SHA256SUMS and
// prebuilds/manifest.json: the digest of each binary it built, and of the
// sources it built them from (checked by npm pack).
//
//   node scripts/prebuild.js [<arch>-<line> ...]   only those, e.g. x64-26
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { build, onPath } = require('./build');
const { lines, arches, abis, nodePackage, abiOf } = require('./nodes');

const root = path.join(__dirname, '..');
const prebuilds = path.join(root, 'prebuilds');
const manifestPath = path.join(prebuilds, 'manifest.json');
const sumsPath = path.join(prebuilds, 'SHA256SUMS');

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

// The files a build reads from the checkout: binding.gyp and src/.
function sourceFiles() {
  const src = fs.readdirSync(path.join(root, 'src'), { recursive: true })
    .map((file) => path.posix.join('src', file.split(path.sep).join('/')))
    .filter((file) => fs.statSync(path.join(root, file)).isFile());
  return ['binding.gyp', ...src].sort();
}

// One digest of those files, their names and contents.
function sourcesDigest() {
  const hash = crypto.createHash('sha256');
  for (const file of sourceFiles()) {
    const data = fs.readFileSync(path.join(root, file));
    hash.update(`${file}\0${data.length}\0`).update(data);
  }
  return hash.digest('hex');
}

// Each binary under prebuilds/, relative to it, with '/' between folders.
function builtFiles() {
  if (!fs.existsSync(prebuilds)) return [];
  return fs.readdirSync(prebuilds, { recursive: true })
    .map((file) => file.split(path.sep).join('/'))
    .filter((file) => fs.statSync(path.join(prebuilds, file)).isFile() &&
      ![manifestPath, sumsPath].includes(path.join(prebuilds, file)))
    .sort();
}

// The digest of each given binary under prebuilds/.
function digestsOf(files) {
  return Object.fromEntries(files.map((file) =>
    [file, sha256(fs.readFileSync(path.join(prebuilds, file)))]));
}

// The lines `sha256sum -c` reads, for the given digests.
function sumsOf(digests) {
  return Object.entries(digests).map(([file, digest]) => `${digest}  ${file}\n`).join('');
}

// What this run built and from what: written even when some builds failed,
// so that npm pack can tell the binaries left from an earlier run.
function writeManifest(targets) {
  const files = digestsOf(targets.map((target) =>
    path.relative(prebuilds, target).split(path.sep).join('/')).sort());
  fs.mkdirSync(prebuilds, { recursive: true });
  fs.writeFileSync(sumsPath, sumsOf(files));
  fs.writeFileSync(manifestPath,
    `${JSON.stringify({ sources: sourcesDigest(), files }, null, 2)}\n`);
}

// The last commit's time, for anything that would read the clock.
function sourceDateEpoch() {
  if (process.env.SOURCE_DATE_EPOCH) return process.env.SOURCE_DATE_EPOCH;
  try {
    return execFileSync('git', ['log', '-1', '--format=%ct'],
      { cwd: root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim() || '0';
  } catch {
    return '0';
  }
}

const crossEnv = {
  x64: {},
  arm64: {
    CC: 'aarch64-linux-gnu-gcc',
    CXX: 'aarch64-linux-gnu-g++',
    LINK: 'aarch64-linux-gnu-g++',
    AR: 'aarch64-linux-gnu-ar',
  },
};

// `abi` is a line's ABI number, or 'napi'.
function prebuildPath(arch, abi) {
  const kind = abi === 'napi' ? 'napi' : `abi${abi}`;
  return path.join(root, 'prebuilds', `linux-${arch}`, `node.${kind}.glibc.node`);
}

// Every prebuild a package holds.
function allPrebuilds() {
  return arches.flatMap((arch) => [...lines.map((line) => prebuildPath(arch, abis[line])),
    prebuildPath(arch, 'napi')]);
}

// The same sources give the same bytes wherever they are built: neither
// the build's folder nor the headers' appear in the binaries (the compiler
// sees them as . and /node), and a compiler that reads the time (__DATE__)
// reads the last commit's instead.
function reproducibleEnv(dir, nodeDir) {
  // The flags reach the compiler through make's shell: a path with a space
  // or a quote must stay one argument.
  const quoted = (p) => p.replace(/([\\\s'"$`])/g, '\\$1');
  const maps = `-ffile-prefix-map=${quoted(dir)}=. ` +
    `-ffile-prefix-map=${quoted(nodeDir)}=/node`;
  return {
    CFLAGS: `${process.env.CFLAGS ?? ''} ${maps}`.trim(),
    CXXFLAGS: `${process.env.CXXFLAGS ?? ''} ${maps}`.trim(),
    SOURCE_DATE_EPOCH: sourceDateEpoch(),
  };
}

// Each build runs in a folder of its own, so that they can run at once.
async function prebuild(arch, line) {
  const nodeDir = nodePackage(arch, line);
  const abi = abiOf(nodeDir);
  if (abi !== abis[line]) {
    throw new Error(`node ${line} headers say ABI ${abi}, scripts/nodes.js ${abis[line]}`);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `link-${arch}-${line}-`));
  try {
    fs.cpSync(path.join(root, 'src'), path.join(dir, 'src'), { recursive: true });
    fs.copyFileSync(path.join(root, 'binding.gyp'), path.join(dir, 'binding.gyp'));
    const { release, warnings } = await build({
      dir, nodeDir, arch, stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...crossEnv[arch], ...reproducibleEnv(dir, nodeDir) },
    });
    // The engine's deprecations show up as warnings before they become
    // errors on a later line: none is let through.
    if (warnings.length > 0) {
      throw new Error(`node ${line} linux-${arch}:\n${warnings.join('\n')}`);
    }
    const target = prebuildPath(arch, abi);
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.copyFileSync(path.join(release, 'link.node'), target);
    console.log(`prebuilt node ${line} (ABI ${abi}) linux-${arch}: ` +
      path.relative(root, target));
    // Node-API is the same on every line: the oldest's headers make the
    // build that all of them load.
    if (line === lines[0]) {
      const napi = prebuildPath(arch, 'napi');
      fs.copyFileSync(path.join(release, 'link_napi.node'), napi);
      console.log(`prebuilt Node-API (headers of node ${line}) linux-${arch}: ` +
        path.relative(root, napi));
    }
    return target;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// As Promise.allSettled over `tasks`, with at most `limit` running at once:
// each build runs several compilers of its own.
const concurrentBuilds = 4;
async function settleAll(tasks, limit) {
  const results = new Array(tasks.length);
  let next = 0;
  async function worker() {
    while (next < tasks.length) {
      const i = next++;
      try {
        results[i] = { status: 'fulfilled', value: await tasks[i]() };
      } catch (reason) {
        results[i] = { status: 'rejected', reason };
      }
    }
  }
  await Promise.all(Array.from({ length: Math.min(limit, tasks.length) }, worker));
  return results;
}

// Builds every line of every architecture whose compiler is there, each
// to its end (so that every temporary folder is removed), and fails after
// with one line per missing compiler or failed build.
async function prebuildAll(only = []) {
  const started = Date.now();
  const problems = [];
  const wanted = (arch, line) => only.length === 0 || only.includes(`${arch}-${line}`);
  const buildable = arches.filter((arch) => {
    if (!lines.some((line) => wanted(arch, line))) return false;
    const compiler = crossEnv[arch].CXX;
    if (!compiler || onPath(compiler)) return true;
    problems.push(`no ${compiler} for the linux-${arch} prebuilds: ` +
      'install Debian\'s g++-aarch64-linux-gnu');
    return false;
  });
  // Download sequentially (npm's cache is not made for concurrent packs),
  // then build at once.
  const builds = buildable.flatMap((arch) => lines.filter((line) => wanted(arch, line))
    .map((line) => [arch, line]));
  for (const [arch, line] of builds) nodePackage(arch, line);
  const results = await settleAll(
    builds.map(([arch, line]) => () => prebuild(arch, line)), concurrentBuilds);
  // What the builds returned, and whatever else they wrote under prebuilds/.
  const built = new Set(builtFiles().map((file) => path.join(prebuilds, file))
    .filter((file) => fs.statSync(file).mtimeMs >= started));
  for (const result of results) {
    if (result.status === 'rejected') problems.push(result.reason.message);
    else for (const file of [result.value].flat()) built.add(file);
  }
  writeManifest([...built]);
  if (problems.length > 0) throw new Error(problems.join('\n'));
}

if (require.main === module) {
  prebuildAll(process.argv.slice(2)).catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}

module.exports = {
  prebuildAll, prebuildPath, allPrebuilds, writeManifest, sourcesDigest, builtFiles,
  digestsOf, sumsOf, manifestPath, sumsPath,
};
