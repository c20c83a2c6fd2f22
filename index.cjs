'use strict';
// Loads the native module and exports its own exports object. The per-line
// build (a compiled build/Release/link.node, else the prebuild for this
// Node's ABI) when one loads; else the Node-API build, which every Node line
// from 20 on loads, and which Deno and Bun always get (Deno loads nothing
// else, and Bun loads the per-line build in one thread only).
// HDNTS_LINK_BINDING=napi or =v8 takes only that kind.
// No module of Node's is required on the way to a build that loads: the
// first require of one from a package costs a process a few tenths of a
// millisecond. Paths are Linux's, the only platform the package installs on.
const name = 'hdnts-link';
const { platform, arch, versions } = process;
const prebuilds = `${__dirname}/prebuilds/${platform}-${arch}`;
const release = `${__dirname}/build/Release`;
const kinds = {
  v8: [`${release}/link.node`, `${prebuilds}/node.abi${versions.modules}.glibc.node`],
  napi: [`${release}/link_napi.node`, `${prebuilds}/node.napi.glibc.node`],
};

function order() {
  const forced = process.env.HDNTS_LINK_BINDING;
  if (forced) {
    if (!kinds[forced]) {
      throw new Error(`${name}: HDNTS_LINK_BINDING=${forced} names no build ` +
        '(napi or v8)');
    }
    return kinds[forced];
  }
  if (versions.bun || versions.deno || typeof globalThis.Deno === 'object') {
    return kinds.napi;
  }
  return [...kinds.v8, ...kinds.napi];
}

function load() {
  const failures = [];
  for (const file of order()) {
    try {
      return require(file);
    } catch (error) {
      const missing = error.code === 'MODULE_NOT_FOUND' && error.message.includes(file);
      failures.push(`  ${file.slice(__dirname.length + 1)}: ` +
        `${missing ? 'not found' : error.message.split('\n')[0]}`);
    }
  }
  throw new Error(`${name}: no build loads in ${versions.bun ? 'Bun'
    : versions.deno ? 'Deno' : 'Node'} ${process.version} (ABI ` +
    `${versions.modules}) on ${platform}-${arch}. Tried:\n` +
    `${failures.join('\n')}\nBuild it from source with a C++ compiler, ` +
    `make and python3: \`HDNTS_LINK_BUILD_FROM_SOURCE=1 npm rebuild ${name}\`.`);
}

const link = load();
// Bun leaves the per-line build's functions named "Function".
if (versions.bun) {
  for (const [key, value] of Object.entries(link)) {
    if (value.name !== key) Object.defineProperty(value, 'name', { value: key });
  }
}
module.exports = link;
// The names an ES module's `import { prepareUrl } from 'hdnts-link'` finds:
// Node reads them from this line without running it. (No "exports" map in
// package.json: resolving one costs a process a millisecond or more.)
0 && (module.exports = { setMac, setSerial, setJSessionID, prepareUrl }); // eslint-disable-line no-undef
