'use strict';
// Official Node binaries and headers of each supported line, from the npm
// registry's node-linux-<arch> packages, cached outside the checkout so
// that later runs need no download.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const lines = [20, 22, 24, 26];
// NODE_MODULE_VERSION of each line; prebuild checks it against the headers.
const abis = { 20: 115, 22: 127, 24: 137, 26: 147 };
const arches = ['x64', 'arm64'];

const cacheRoot = path.join(
  process.env.LINK_NODE_CACHE ||
    path.join(process.env.XDG_CACHE_HOME || path.join(os.homedir(), '.cache'),
      'link-node-lines'));

function npm(args, cwd) {
  const npmCli = process.env.npm_execpath;
  const [command, prefix] = npmCli && npmCli.endsWith('.js')
    ? [process.execPath, [npmCli]] : ['npm', []];
  return execFileSync(command, [...prefix, ...args], {
    cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'],
  });
}

// Unpacks the npm package `spec` into dir/package, saying what it fetches.
function fetchPackage(spec, dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  process.stderr.write(`fetching ${spec} into ${dir} ... `);
  const tarball = npm(['pack', spec, '--silent'], dir).trim().split('\n').pop();
  const size = fs.statSync(path.join(dir, tarball)).size;
  process.stderr.write(`${(size / 2 ** 20).toFixed(0)} MiB\n`);
  execFileSync('tar', ['xzf', tarball], { cwd: dir });
  fs.rmSync(path.join(dir, tarball));
}

// The unpacked package folder, holding bin/node and include/node.
function nodePackage(arch, line) {
  const dir = path.join(cacheRoot, `${arch}-${line}`);
  const root = path.join(dir, 'package');
  if (fs.existsSync(path.join(root, 'include', 'node', 'common.gypi'))) {
    return root;
  }
  fetchPackage(`node-linux-${arch}@${line}`, dir);
  return root;
}

// Bun's npm package for an architecture, which Bun names x64 or aarch64.
function bunPackage(arch) {
  return `@oven/bun-linux-${arch === 'arm64' ? 'aarch64' : arch}`;
}

// Bun's binary (from bunPackage), which loads the Node 26 build.
const bunVersion = '1.4';
function bunBinary(arch) {
  const dir = path.join(cacheRoot, `bun-${arch}-${bunVersion}`);
  const binary = path.join(dir, 'package', 'bin', 'bun');
  if (fs.existsSync(binary)) return binary;
  fetchPackage(`${bunPackage(arch)}@${bunVersion}`, dir);
  fs.chmodSync(binary, 0o755);
  return binary;
}

// Lines with no per-line build, which get the Node-API build: Node 25 (ABI
// 141), which the registry has for x64 only.
const napiLines = { 25: ['x64'] };

// Deno (the npm package @deno/linux-<arch>-glibc), which loads only
// Node-API modules.
const denoVersion = '2.9.6';
function denoBinary(arch) {
  const dir = path.join(cacheRoot, `deno-${arch}-${denoVersion}`);
  const binary = path.join(dir, 'package', 'deno');
  if (fs.existsSync(binary)) return binary;
  fetchPackage(`@deno/linux-${arch}-glibc@${denoVersion}`, dir);
  fs.chmodSync(binary, 0o755);
  return binary;
}

// NODE_MODULE_VERSION of a header tree: the ABI its addons are built for.
function abiOf(nodeDir) {
  const header = fs.readFileSync(
    path.join(nodeDir, 'include', 'node', 'node_version.h'), 'utf8');
  return Number(/#define NODE_MODULE_VERSION (\d+)/.exec(header)[1]);
}

module.exports = {
  lines, arches, abis, napiLines, cacheRoot, nodePackage, bunPackage, bunBinary,
  denoBinary, abiOf,
};
