'use strict';
// Builds link.node with node-gyp, offline whenever the Node it is built for
// ships its own headers (<prefix>/include/node), as distribution and
// official builds do. node-gyp only downloads headers when they are absent.
// A build is quiet unless it fails; a failure ends with one line that says
// why.
//
//   node scripts/build.js [folder]   build the addon in folder (default: .)
//   node scripts/build.js --install  npm's install step: keep a matching
//                                    prebuild unless building from source
//                                    was asked for (HDNTS_LINK_BUILD_FROM_SOURCE=1,
//                                    or npm's build_from_source config)
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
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

// Lines of node-gyp's and make's output that say nothing about a failure.
const noise = [
  /^gyp (info|http|verb|sill) /,
  /^gyp ERR! (System|command|cwd|node -v|node-gyp -v|not ok)\b/,
  /^gyp ERR! stack\s+at /,
  /^make(\[\d+\])?: (Entering|Leaving) directory/,
  /^\s+[A-Z_]+(\(target\))? \S+$/,
  /^\s*$/,
];

// What of a build's output is worth reading: compiler messages and errors.
function gist(output) {
  return output.split('\n').filter((line) => !noise.some((re) => re.test(line)));
}

// Runs node-gyp with its output captured. Resolves with its stderr (for the
// compiler's warnings) and everything it wrote; rejects with the worthwhile
// lines and, last, the first error among them.
function run(args, options) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [nodeGypScript(), ...args],
      { ...options, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    let errors = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; errors += chunk; });
    child.on('error', reject);
    // 'close', not 'exit': the output is whole only once its pipes close.
    child.on('close', (code) => {
      if (code === 0) {
        resolve({ errors, output });
        return;
      }
      const lines = gist(output);
      const cause = lines.find((line) => /\berror\b/i.test(line)) ??
        lines.at(-1) ?? `exit code ${code}`;
      reject(new Error([...lines, `hdnts-link: node-gyp ${args[0]} failed in ` +
        `${options.cwd}: ${cause.replace(/^gyp ERR! (stack )?/, '').trim()}`]
        .join('\n')));
    });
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
// names others. Resolves with the Release folder, the compiler's warnings
// and the lines of output worth showing.
async function build({ dir = root, nodeDir, arch, env } = {}) {
  const headers = nodeDir ?? process.env.LINK_NODEDIR ?? localNodeDir();
  const flags = [];
  if (headers) flags.push(`--nodedir=${headers}`);
  if (arch) flags.push(`--arch=${arch}`);
  // Headers named here (or by LINK_NODEDIR) win over npm's config.
  const forced = [...(nodeDir || process.env.LINK_NODEDIR ? ['nodedir'] : []),
    ...(arch ? ['arch'] : [])];
  const options = { cwd: dir, env: envFor(forced, env) };
  await run(['configure', ...flags], options);
  const jobs = process.env.JOBS || '4';
  const { errors, output } = await run(['build', `--jobs=${jobs}`, ...flags], options);
  const warnings = errors.split('\n').filter((line) => /warning:/.test(line));
  return {
    release: path.join(dir, 'build', 'Release'), warnings, messages: gist(output),
    abi: builtAbi(dir),
  };
}

// NODE_MODULE_VERSION of the headers node-gyp built with, as its
// configuration records it.
function builtAbi(dir) {
  try {
    const config = fs.readFileSync(path.join(dir, 'build', 'config.gypi'), 'utf8');
    return /"node_module_version": (\d+)/.exec(config)?.[1] ?? null;
  } catch {
    return null;
  }
}

// True when a prebuild loads through the package's loader: the one for this
// Node's ABI, else the Node-API one, which every Node line from 20 on loads.
// A stale build/ is set aside by pointing the loader at a copy without it.
function prebuildLoads() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'link-probe-'));
  try {
    for (const file of ['index.cjs', 'slow-path.cjs']) {
      fs.copyFileSync(path.join(root, file), path.join(dir, file));
    }
    const prebuilds = path.join(root, 'prebuilds');
    if (!fs.existsSync(prebuilds)) return false;
    fs.symlinkSync(prebuilds, path.join(dir, 'prebuilds'));
    const env = { ...process.env };
    delete env.HDNTS_LINK_BINDING;
    return spawnSync(process.execPath, ['-e', 'require(process.argv[1])',
      path.join(dir, 'index.cjs')], { stdio: 'ignore', env }).status === 0;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// True when `command` is on PATH.
function onPath(command) {
  if (path.isAbsolute(command)) return fs.existsSync(command);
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
// The module is bound in full when it loads, so a build for another line
// usually fails in the dynamic linker (a function this Node lacks) before
// Node can compare ABIs: the headers' ABI is named here.
function checkLoads(release, abi) {
  const files = fs.readdirSync(release).filter((f) => f.endsWith('.node'))
    .map((f) => path.join(release, f));
  const result = spawnSync(process.execPath,
    ['-e', `for (const file of ${JSON.stringify(files)}) require(file);`],
    { encoding: 'utf8' });
  if (result.status === 0) return files;
  const reason = (/^Error: ([\s\S]*?)\n\s+at /m.exec(result.stderr)?.[1] ??
    result.stderr.trim()).replace(/\s+/g, ' ')
    // Node's own advice (npm rebuild) would build the same again.
    .replace(/ Please try re-compiling or re-installing[^]*$/, '')
    // A sentence of its own, as the advice after it.
    .replace(/[^.]$/, '$&.');
  const built = abi && abi !== process.versions.modules
    ? `it was built with the headers of ABI ${abi}; ` : '';
  throw new Error('The module was built but does not load in this Node ' +
    `(${process.version}, ABI ${process.versions.modules}): ${built}${reason} ` +
    'Were the headers of another Node used? npm\'s config may name a ' +
    '`nodedir` (`npm config get nodedir`); LINK_NODEDIR names the headers ' +
    'to build against.');
}

// Building from source is asked for by the package's own variable, which
// npm knows nothing of, or by npm's build_from_source config (set by
// `--build-from-source` or npm_config_build_from_source, which npm 11 warns
// about as a config it does not know).
function fromSourceAsked(env = process.env) {
  return /^(1|true)$/i.test(env.HDNTS_LINK_BUILD_FROM_SOURCE ?? '') ||
    /^(true|1|)$/.test(env.npm_config_build_from_source ?? 'false');
}

// The command that builds again once the tools are there: in a project that
// installed the package `npm rebuild hdnts-link`; in the package's own
// checkout, where that does nothing, the script npm ran, or this one.
function againCommand(install, fromSource) {
  if (install && path.basename(path.dirname(root)) === 'node_modules') {
    return `${fromSource ? 'HDNTS_LINK_BUILD_FROM_SOURCE=1 ' : ''}npm rebuild hdnts-link`;
  }
  const event = process.env.npm_lifecycle_event;
  if (install || event === 'install') return 'npm run compile';
  if (event === 'test') return 'npm test';
  if (event) return `npm run ${event}`;
  return ['node', path.relative(process.cwd(), __filename), ...process.argv.slice(2)]
    .join(' ');
}

async function main() {
  const [argument] = process.argv.slice(2);
  const install = argument === '--install';
  const fromSource = install && fromSourceAsked();
  if (install && !fromSource && prebuildLoads()) return;
  const missing = missingTools();
  if (missing.length > 0) {
    const why = !install ? 'building' : fromSource
      ? 'building from source was asked for, and building'
      : `no prebuilt binary for linux-${process.arch} with Node ABI ` +
        `${process.versions.modules} (Node ${process.version}), and building`;
    throw new Error(`hdnts-link: ${why} needs ${missing.join(', ')}, not ` +
      'found on PATH. On Debian: `apt-get install g++ make python3`, then ' +
      `\`${againCommand(install, fromSource)}\`.`);
  }
  const dir = install ? root : path.resolve(root, argument ?? '.');
  const { release, warnings, messages, abi } = await build({ dir });
  if (warnings.length > 0) console.error(messages.join('\n'));
  const files = checkLoads(release, abi);
  console.log(`hdnts-link: built ${files.map((f) => path.relative(process.cwd(), f))
    .join(', ')} for Node ${process.version} (ABI ${process.versions.modules})`);
}

if (require.main === module) {
  main().catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}

module.exports = { build, onPath, nodeGypScript };
