'use strict';
// Loads the native module "link" and exports its own exports object: a
// compiled build/Release/link.node when there is one that loads, else the
// prebuild for this platform, architecture and Node ABI from prebuilds/.
const fs = require('node:fs');
const path = require('node:path');
const load = require('node-gyp-build');

const name = 'hdnts-link';

// The prebuild node-gyp-build would pick if nothing had been compiled.
function prebuildPath() {
  const dir = path.join(__dirname, 'prebuilds',
    `${process.platform}-${process.arch}`);
  const abi = `node.abi${process.versions.modules}.`;
  const file = fs.existsSync(dir) &&
    fs.readdirSync(dir).find((f) => f.startsWith(abi) && f.endsWith('.node'));
  return file ? path.join(dir, file) : null;
}

function loadLink() {
  try {
    return load(__dirname);
  } catch (error) {
    // A build made for another Node line (npm rebuild on Node 20, then a run
    // on Node 22) must not hide the prebuild that matches.
    const prebuild = prebuildPath();
    if (prebuild && fs.existsSync(path.join(__dirname, 'build', 'Release'))) {
      try {
        return require(prebuild);
      } catch {
        // Reported below with the first error.
      }
    }
    if (!/^No native build was found/.test(error.message)) throw error;
    throw new Error(`${error.message}\n${name} has no prebuilt binary for ` +
      `${process.platform}-${process.arch} with Node ABI ` +
      `${process.versions.modules} (Node ${process.version}). Build it from ` +
      'source with a C++ compiler, make and python3: ' +
      `\`HDNTS_LINK_BUILD_FROM_SOURCE=1 npm rebuild ${name}\`.`,
    { cause: error });
  }
}

const link = loadLink();
// Bun makes the functions but leaves their names as "Function".
if (process.versions.bun) {
  for (const [key, value] of Object.entries(link)) {
    if (value.name !== key) Object.defineProperty(value, 'name', { value: key });
  }
}
module.exports = link;
