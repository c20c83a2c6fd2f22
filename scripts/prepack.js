'use strict';
// npm pack and publish: a tarball without every prebuild would fail to
// install where scripts are disabled, and one with binaries built from
// other sources than those packed (left from an earlier run, or made
// before src/ or binding.gyp changed) would ship code nobody reviewed with
// it. Both are refused: every file under prebuilds/ must be one the last
// `npm run prebuild` wrote from these sources, as its manifest says.
const fs = require('node:fs');
const path = require('node:path');

const {
  sourcesDigest, builtFiles, digestsOf, sumsOf, manifestPath, sumsPath, allPrebuilds,
} = require('./prebuild');

const root = path.join(__dirname, '..');

function refuse(reason) {
  console.error(`not packing: ${reason}. Run \`npm run prebuild\` first.`);
  process.exit(1);
}

const all = allPrebuilds().map((file) => path.relative(root, file));
const missing = all.filter((file) => !fs.existsSync(path.join(root, file)));
if (missing.length > 0) {
  refuse(`${missing.length} of ${all.length} prebuilt binaries are missing ` +
    `(${missing.join(', ')})`);
}

let manifest;
try {
  manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
} catch {
  refuse('prebuilds/manifest.json, written by the prebuild, is missing or unreadable');
}
if (manifest.sources !== sourcesDigest()) {
  refuse('the prebuilds were built from other sources than src/ and binding.gyp ' +
    'as they are now');
}
const present = digestsOf(builtFiles());
const listed = manifest.files ?? {};
const unlisted = Object.keys(present).filter((file) => !(file in listed));
if (unlisted.length > 0) {
  refuse(`prebuilds/ holds files the last prebuild did not build: ${unlisted.join(', ')}`);
}
const changed = Object.keys(listed).filter((file) => present[file] !== listed[file]);
if (changed.length > 0) {
  refuse(`prebuilds/ lacks or holds other bytes than the last prebuild built: ` +
    changed.join(', '));
}
if (!fs.existsSync(sumsPath) || fs.readFileSync(sumsPath, 'utf8') !== sumsOf(listed)) {
  refuse('prebuilds/SHA256SUMS does not list the binaries the prebuild built');
}
