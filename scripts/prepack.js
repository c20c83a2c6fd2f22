'use strict';
// npm pack and publish: a tarball without every prebuild would fail to
// install where scripts are disabled, so it is refused.
const fs = require('node:fs');
const path = require('node:path');

const { lines, arches, abis } = require('./nodes');

const root = path.join(__dirname, '..');
const missing = arches.flatMap((arch) => lines.map((line) =>
  path.join('prebuilds', `linux-${arch}`, `node.abi${abis[line]}.glibc.node`)))
  .filter((file) => !fs.existsSync(path.join(root, file)));
if (missing.length > 0) {
  console.error(`not packing: ${missing.length} of ${lines.length * arches.length} ` +
    `prebuilt binaries are missing (${missing.join(', ')}). ` +
    'Run `npm run prebuild` first.');
  process.exit(1);
}
