'use strict';
// Builds link.node with node-gyp, offline whenever the Node it is built for
// ships its own headers (<prefix>/include/node), as distribution and
// official builds do. node-gyp only downloads headers when they are absent.
//
//   node scripts/build.js [folder]   build the addon in folder (default: .)
//   node scripts/build.js --install  npm's install step: keep a matching
//                                    prebuild unless building from source
//                                    was asked for
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');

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

// Resolves with what node-gyp wrote to stderr when that is piped.
function run(args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [nodeGypScript(), ...args], options);
    let errors = '';
    child.stderr?.on('data', (chunk) => { errors += chunk; });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(errors)
      : reject(new Error(`node-gyp ${args[0]} failed in ${options.cwd}\n${errors}`))));
  });
}

// node-gyp lets npm_config_<option> variables override its command line;
// an npm config that names a nodedir or arch must not redirect a build made
// for given headers or another architecture.
function envFor(forced, extra) {
  const env = { ...process.env, ...extra };
  for (const key of Object.keys(env)) {
    const option = /^npm_config_(.+)$/i.exec(key)?.[1].toLowerCase();
    if (option && forced.includes(option)) delete env[key];
  }
  return env;
}

// Configures and builds the binding.gyp in `dir` for `arch` against the
// headers in `nodeDir`; by default, the running Node's, unless npm's config
// names others. Resolves with the Release folder and the compiler's
// warnings, when stderr is piped.
async function build({ dir = root, nodeDir, arch, env, stdio = 'inherit' } = {}) {
  const headers = nodeDir ?? process.env.LINK_NODEDIR ?? localNodeDir();
  const flags = [];
  if (headers) flags.push(`--nodedir=${headers}`);
  if (arch) flags.push(`--arch=${arch}`);
  const forced = [...(nodeDir ? ['nodedir'] : []), ...(arch ? ['arch'] : [])];
  const options = { cwd: dir, stdio, env: envFor(forced, env) };
  await run(['configure', ...flags], options);
  const output = await run(['build', '--jobs=max', ...flags], options);
  const warnings = output.split('\n').filter((line) => /warning:/.test(line));
  return { release: path.join(dir, 'build', 'Release'), warnings };
}

// True when a prebuild for this platform, architecture and ABI loads.
function prebuildLoads() {
  const probe = `const found = require('node-gyp-build').path(${JSON.stringify(root)});
    if (!found.includes(${JSON.stringify(`${path.sep}prebuilds${path.sep}`)})) process.exit(1);
    require(found);`;
  return spawnSync(process.execPath, ['-e', probe], { stdio: 'ignore' })
    .status === 0;
}

// True when `command` is on PATH.
function onPath(command) {
  return (process.env.PATH ?? '').split(path.delimiter)
    .some((dir) => dir && fs.existsSync(path.join(dir, command)));
}

// The tools node-gyp needs, by the names a user would install.
function missingTools() {
  const compiler = process.env.CXX?.split(' ')[0] || 'g++';
  return ['make', compiler, 'python3'].filter((tool) => !onPath(tool));
}

// A build for the running Node must load in it: headers from elsewhere (an
// npm config's nodedir, say) give a module that builds and then fails.
function checkLoads(release) {
  const files = fs.readdirSync(release).filter((f) => f.endsWith('.node'))
    .map((f) => path.join(release, f));
  const result = spawnSync(process.execPath,
    ['-e', `for (const file of ${JSON.stringify(files)}) require(file);`],
    { encoding: 'utf8' });
  if (result.status === 0) return;
  const reason = (/^Error: ([\s\S]*?)\n\s+at /m.exec(result.stderr)?.[1] ??
    result.stderr.trim()).replace(/\s+/g, ' ');
  throw new Error(`The module was built but does not load in this Node ` +
    `(${process.version}, ABI ${process.versions.modules}): ${reason}\n` +
    'Were the headers of another Node used? npm\'s config may name a ' +
    '`nodedir` (`npm config get nodedir`); LINK_NODEDIR names the headers ' +
    'to build against.');
}

async function main() {
  const [argument] = process.argv.slice(2);
  if (argument === '--install') {
    const fromSource = /^(true|1|)$/.test(
      process.env.npm_config_build_from_source ?? 'false');
    if (!fromSource && prebuildLoads()) return;
    const missing = missingTools();
    if (missing.length > 0) {
      throw new Error(`hdnts-link: ${fromSource ? 'building from source was ' +
        'asked for' : `no prebuilt binary for linux-${process.arch} with Node ` +
        `ABI ${process.versions.modules} (Node ${process.version})`}, and ` +
        `building needs ${missing.join(', ')}, not found on PATH. On Debian: ` +
        '`apt-get install g++ make python3`, then `npm rebuild hdnts-link`.');
    }
    checkLoads((await build()).release);
    return;
  }
  const dir = path.resolve(root, argument ?? '.');
  const { release } = await build({ dir });
  checkLoads(release);
}

if (require.main === module) {
  main().catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}

module.exports = { build, onPath };
