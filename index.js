'use strict';
// Loads the native module "link" and exports its own exports object: a
// compiled build/Release/link.node when there is one, else the prebuild for
// this platform, architecture and Node ABI from prebuilds/.
const load = require('node-gyp-build');

let link;
try {
  link = load(__dirname);
} catch (error) {
  if (!/^No native build was found/.test(error.message)) throw error;
  throw new Error(`${error.message}\n` +
    `link has no prebuilt binary for ${process.platform}-${process.arch} ` +
    `with Node ABI ${process.versions.modules} (Node ${process.version}). ` +
    'Build it from source with a C++ compiler, make and python3: ' +
    '`npm rebuild link --build-from-source`.', { cause: error });
}
module.exports = link;
