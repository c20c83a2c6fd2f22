'use strict';
// Builds prebuilds/linux-<arch>/node.abi<ABI>.glibc.node for every
// supported Node line on x64 and arm64: x64 with the machine's compiler,
// arm64 with Debian's cross compiler (g++-aarch64-linux-gnu), each against
// the official headers of that line.
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { build, onPath } = require('./build');
const { lines, arches, abis, nodePackage, abiOf } = require('./nodes');

const root = path.join(__dirname, '..');

const crossEnv = {
  x64: {},
  arm64: {
    CC: 'aarch64-linux-gnu-gcc',
    CXX: 'aarch64-linux-gnu-g++',
    LINK: 'aarch64-linux-gnu-g++',
    AR: 'aarch64-linux-gnu-ar',
  },
};

function prebuildPath(arch, abi) {
  return path.join(root, 'prebuilds', `linux-${arch}`, `node.abi${abi}.glibc.node`);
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
      dir, nodeDir, arch, env: crossEnv[arch], stdio: ['ignore', 'ignore', 'pipe'],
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
    return target;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Builds every line of every architecture whose compiler is there, each
// to its end (so that every temporary folder is removed), and fails after
// with one line per missing compiler or failed build.
async function prebuildAll() {
  const problems = [];
  const buildable = arches.filter((arch) => {
    const compiler = crossEnv[arch].CXX;
    if (!compiler || onPath(compiler)) return true;
    problems.push(`no ${compiler} for the linux-${arch} prebuilds: ` +
      'install Debian\'s g++-aarch64-linux-gnu');
    return false;
  });
  // Download sequentially (npm's cache is not made for concurrent packs),
  // then build at once.
  for (const arch of buildable) for (const line of lines) nodePackage(arch, line);
  const results = await Promise.allSettled(
    buildable.flatMap((arch) => lines.map((line) => prebuild(arch, line))));
  for (const result of results) {
    if (result.status === 'rejected') problems.push(result.reason.message);
  }
  if (problems.length > 0) throw new Error(problems.join('\n'));
}

if (require.main === module) {
  prebuildAll().catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}

module.exports = { prebuildAll, prebuildPath };
