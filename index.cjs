'use strict';
// Loads the native module and exports its own exports object. The per-line
// build (a compiled build/Release/link.node, else the prebuild for this
// Node's ABI) when one loads; else the Node-API build, which every Node line
// from 20 on loads, and which Deno and Bun always get (Deno loads nothing
// else, and Bun loads the per-line build in one thread only).
// HDNTS_LINK_BINDING=napi or =v8 takes only that kind.
// Kept off the way to a build that loads, each costing a process that has
// required little yet a few hundredths to a few tenths of a millisecond:
// the first require of a module of Node's, a failed require (it builds a
// MODULE_NOT_FOUND error), resolving again a path that is already whole, a
// first call of a function of this file (compiled only then), and code
// that the way does not run, even in functions never called: that is in
// slow-path.cjs.
// Paths are Linux's, the only platform the package installs on.
const name = 'hdnts-link';
const { versions } = process;
const prebuilds = `prebuilds/${process.platform}-${process.arch}`;
const kinds = {
  v8: ['build/Release/link.node', `${prebuilds}/node.abi${versions.modules}.glibc.node`],
  napi: ['build/Release/link_napi.node', `${prebuilds}/node.napi.glibc.node`],
};
// Bun and Deno by their versions, which only they set (a global of the
// name may be any script's).
const other = versions.bun || versions.deno;
// Deno lets a script read the environment only where it may: the variable
// counts there only then, so that reading it neither asks nor throws.
const forced = versions.deno && !require('./slow-path.cjs').denoMayRead('HDNTS_LINK_BINDING')
  ? undefined : process.env.HDNTS_LINK_BINDING;
if (forced && !Object.hasOwn(kinds, forced)) {
  throw require('./slow-path.cjs').unknownBinding(name, forced);
}
const files = forced ? kinds[forced] : other ? kinds.napi : [...kinds.v8, ...kinds.napi];

// Node's Module: a file that is not there is passed over on a stat, and one
// that is loads as require loads a file it has resolved. Elsewhere require
// does it all: in Bun, whose module.constructor is not Module; in Deno,
// whose require checks its read permissions on the file's real path; and
// under `node --watch`, where require reports each file it loads to the
// watcher, so that a rebuilt module restarts the process.
const Module = module.constructor;
const direct = !other && !process.env.WATCH_REPORT_DEPENDENCIES &&
  typeof Module._stat === 'function' && typeof Module.prototype?.load === 'function' &&
  typeof require.cache === 'object';
const failures = [];
let link;
for (let i = 0; link === undefined && i < files.length; i++) {
  const file = `${__dirname}/${files[i]}`;
  // A build required before is the one to export, as require would.
  if (direct && require.cache[file]) {
    link = require('./slow-path.cjs').adopt(module, require.cache[file]).exports;
  } else if (direct && Module._stat(file) !== 0) {
    failures.push(`  ${files[i]}: not found`);
  } else {
    const loaded = direct ? new Module(file, module) : undefined;
    try {
      if (loaded) {
        loaded.load(file);
        require.cache[file] = loaded;
        link = loaded.exports;
      } else {
        link = require(file);
      }
    } catch (error) {
      if (loaded) require('./slow-path.cjs').forget(module, loaded);
      failures.push(`  ${files[i]}: ${require('./slow-path.cjs').reason(error, file)}`);
    }
  }
}
if (link === undefined) throw require('./slow-path.cjs').noBuild(name, failures, forced);
// Bun leaves the per-line build's functions named "Function".
if (versions.bun) require('./slow-path.cjs').nameFunctions(link);
module.exports = link;

// The names an ES module's `import { prepareUrl } from 'hdnts-link'` finds:
// Node reads them from this line without running it. (No "exports" map in
// package.json: resolving one costs a process a millisecond or more.)
0 && (module.exports = { setMac, setSerial, setJSessionID, prepareUrl }); // eslint-disable-line no-undef
