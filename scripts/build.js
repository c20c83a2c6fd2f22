'use strict';
// Builds build/Release/link.node (or the addon in the folder given as the
// first argument) with node-gyp, offline whenever the running
// Node ships its own headers (<prefix>/include/node), as distribution and
// official builds do. node-gyp only downloads headers when they are absent.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

function nodeGypScript() {
  if (process.env.npm_config_node_gyp) return process.env.npm_config_node_gyp;
  try {
    return require.resolve('node-gyp/bin/node-gyp.js');
  } catch {
    // npm bundles node-gyp; this is where it lies beside the node binary.
    return path.join(path.dirname(process.execPath), '..', 'lib',
      'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js');
  }
}

function localNodeDir() {
  const prefix = path.dirname(path.dirname(process.execPath));
  const common = path.join(prefix, 'include', 'node', 'common.gypi');
  return fs.existsSync(common) ? prefix : null;
}

function run(args) {
  const result = spawnSync(process.execPath, [nodeGypScript(), ...args], {
    stdio: 'inherit',
    cwd: path.resolve(__dirname, '..', process.argv[2] ?? '.'),
  });
  if (result.status !== 0) process.exit(result.status ?? 1);
}

const nodeDir = process.env.LINK_NODEDIR || localNodeDir();
const dirArgs = nodeDir ? [`--nodedir=${nodeDir}`] : [];
run(['configure', ...dirArgs]);
run(['build', '--jobs=max']);
