'use strict';
// Runs the JavaScript suites on every supported Node line with the
// prebuild made for it: x64 on the official binaries directly, arm64 on
// theirs under qemu-user emulation; the Node-API build on the oldest and
// newest lines, on Node 25 (which has no per-line build) from the packed
// tarball, under Deno and under Bun. Builds the prebuilds that are
// missing. Prints one line per runtime, line and architecture.
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const {
  lines, arches, abis, napiLines, nodePackage, bunBinary, denoBinary, abiOf,
} = require('./nodes');
const { prebuildAll, prebuildPath, allPrebuilds } = require('./prebuild');

const root = path.join(__dirname, '..');
const suites = ['boundary', 'hash', 'property', 'large', 'threads', 'strings',
  'worker'].map((name) => `test/${name}.test.js`);
// What a consumer of the tarball runs on a line or runtime that gets the
// Node-API build.
const consumerSuites = ['boundary', 'hash', 'worker']
  .map((name) => `test/${name}.test.js`);
// Strings at the engine's limit take about 5 GiB and a minute each, and the
// memory-pressure sweep up to 8 GiB for half a minute: run one line and one
// file at a time, and not under emulation.
const limitSuites = ['test/limits.test.js', 'test/pressure.test.js'];
// Runs that need more than a few GiB take this lock, shared with others
// on the machine.
const heavyLock = '/tmp/link-heavy.lock';
// Lines the Node-API build runs every suite on.
const napiSuiteLines = [lines[0], lines.at(-1)];
const napi = { HDNTS_LINK_BINDING: 'napi' };
// The Node-API build takes both: under Node its large results are external
// strings too.
const napiLimitSuites = limitSuites;
const armSysroot = '/usr/aarch64-linux-gnu';
const binfmt = '/proc/sys/fs/binfmt_misc';
const limitSeconds = 600;

// arm64 executables, node's test-file processes included, start through
// qemu once the kernel knows to hand them to it. Registering it changes the
// whole machine, so it is done only when asked (--register-qemu, as root).
function armEmulation(register) {
  if (process.arch === 'arm64' || fs.existsSync(`${binfmt}/qemu-aarch64`)) return true;
  if (!register) return false;
  if (!fs.existsSync(`${binfmt}/register`)) {
    execFileSync('mount', ['-t', 'binfmt_misc', 'binfmt_misc', binfmt]);
  }
  const magic = '\\x7fELF\\x02\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00' +
    '\\x00\\x02\\x00\\xb7\\x00';
  const mask = '\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff' +
    '\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff';
  fs.writeFileSync(`${binfmt}/register`,
    `:qemu-aarch64:M::${magic}:${mask}:/usr/bin/qemu-aarch64-static:F`);
  return true;
}

// A folder holding the package as installed, with only prebuilds to load.
function stage(arch, line) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `link-test-${arch}-${line}-`));
  for (const file of ['package.json', 'index.cjs', 'slow-path.cjs']) {
    fs.copyFileSync(path.join(root, file), path.join(dir, file));
  }
  fs.cpSync(path.join(root, 'test'), path.join(dir, 'test'), { recursive: true });
  fs.cpSync(path.join(root, 'prebuilds'), path.join(dir, 'prebuilds'), { recursive: true });
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(dir, 'node_modules'));
  return dir;
}

// Runs test files with a runtime in a staged folder; resolves with its
// counts. `tally(name)` matches the runner's line that counts the passed
// ('pass') or failed ('fail') tests.
function run({ label, binary, args, arch, line, tally, env: extra = {},
  dir = stage(arch, line), keep = false }) {
  const env = { ...process.env, QEMU_LD_PREFIX: armSysroot, ...extra };
  if (arch !== process.arch) env.LINK_WORKER_CHURN = '100';
  const started = Date.now();
  return new Promise((resolve) => {
    const child = spawn(binary, args, { cwd: dir, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    // A hung suite fails its line instead of the whole run.
    const timer = setTimeout(() => {
      output += `\n${label}: killed after ${limitSeconds} s\n`;
      child.kill('SIGKILL');
    }, limitSeconds * 1000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (!keep) fs.rmSync(dir, { recursive: true, force: true });
      const count = (name) => Number(tally(name).exec(output)?.[1] ?? 0);
      const [pass, fail] = [count('pass'), count('fail')];
      resolve({
        label, ok: code === 0 && pass > 0, pass, fail, output,
        seconds: ((Date.now() - started) / 1000).toFixed(0),
      });
    });
  });
}

const nodeTally = (name) => new RegExp(`^# ${name} (\\d+)`, 'm');

// `env` may force the Node-API build; the limits suite takes the heavy lock.
function runSuites(arch, line, files = suites, env = {}) {
  const nodeDir = nodePackage(arch, line);
  const node = path.join(nodeDir, 'bin', 'node');
  const heavy = files === limitSuites || files === napiLimitSuites;
  const args = ['--test', '--test-reporter=tap',
    ...(heavy ? ['--test-concurrency=1'] : []), ...files];
  return run({
    label: `node ${line} (ABI ${abiOf(nodeDir)}) linux-${arch}` +
      `${env.HDNTS_LINK_BINDING ? ', Node-API build' : ''}` +
      `${heavy ? ', limits' : ''}`,
    binary: heavy ? 'flock' : node,
    args: heavy ? [heavyLock, node, ...args] : args,
    arch, line, env, tally: nodeTally,
  });
}

// Bun gets the Node-API build, which loads in every thread. Its engine's
// limits differ, so the limit suite is not run, nor the one that needs V8's
// string externalisation.
const bunSuites = ['boundary', 'hash', 'property', 'large', 'threads', 'worker']
  .map((name) => `test/${name}.test.js`);
// Each file in a process of its own, as node's runner does: the module's
// state lives for the whole process.
async function runBun(arch) {
  const label = `bun ${bunVersionOf(bunBinary(arch))} linux-${arch}`;
  const results = [];
  for (const file of bunSuites) {
    results.push(await run({
      label, binary: bunBinary(arch),
      // Bun's runner gives a test 5 s by default, too little under emulation.
      args: ['test', '--timeout', String(limitSeconds * 1000), `./${file}`],
      arch, line: lines.at(-1),
      tally: (name) => new RegExp(`^ (\\d+) ${name}$`, 'm'),
    }));
  }
  const sum = (key) => results.reduce((total, r) => total + r[key], 0);
  return {
    label, ok: results.every((r) => r.ok), pass: sum('pass'), fail: sum('fail'),
    output: results.map((r) => r.output).join('\n'),
    seconds: results.reduce((total, r) => total + Number(r.seconds), 0).toFixed(0),
  };
}

function bunVersionOf(binary) {
  return execFileSync(binary, ['--version'], {
    encoding: 'utf8', env: { ...process.env, QEMU_LD_PREFIX: armSysroot },
  }).trim();
}

// npm's own script, run by whichever Node installs.
const npmCli = process.env.npm_execpath?.endsWith('.js') ? process.env.npm_execpath
  : path.join(path.dirname(process.execPath), '..', 'lib', 'node_modules', 'npm',
    'bin', 'npm-cli.js');

// The package as npm packs it (prepack checks that all prebuilds are there),
// once for every consumer.
let packed;
function tarball() {
  if (packed) return packed;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'link-pack-'));
  const file = execFileSync(process.execPath,
    [npmCli, 'pack', '--silent', '--pack-destination', dir],
    { cwd: root, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] })
    .trim().split('\n').pop();
  packed = path.join(dir, file);
  return packed;
}

// A project that installed the tarball with scripts disabled and offline,
// through npm run by `node`; the consumer suites go beside the installed
// package, whose tests require it as '..'. Resolves with the folders.
function consumer(node) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'link-consumer-'));
  fs.writeFileSync(path.join(dir, 'package.json'),
    JSON.stringify({ name: 'consumer', private: true }));
  execFileSync(node, [npmCli, 'install', tarball(), '--ignore-scripts',
    '--offline', '--no-audit', '--no-fund'],
  { cwd: dir, stdio: 'ignore', env: { ...process.env, QEMU_LD_PREFIX: armSysroot } });
  const installed = path.join(dir, 'node_modules', 'hdnts-link');
  for (const file of [...consumerSuites, 'test/model.js', 'test/fixtures']) {
    fs.cpSync(path.join(root, file), path.join(installed, file), { recursive: true });
  }
  fs.writeFileSync(path.join(dir, 'probe.cjs'), `const link = require('hdnts-link');
    const loaded = Object.keys(require.cache).filter((f) => f.endsWith('.node'));
    process.stdout.write(JSON.stringify({ loaded, url: link.prepareUrl('ak:x?hdnts=1') }));`);
  return { dir, installed };
}

// Which build a consumer's require('hdnts-link') loaded; null when it
// loaded the Node-API build for the arch, else what it did.
function probeNapi(binary, args, dir, arch, env) {
  const result = spawnSync(binary, [...args, 'probe.cjs'], {
    cwd: dir, encoding: 'utf8', env: { ...process.env, QEMU_LD_PREFIX: armSysroot, ...env },
  });
  const wanted = path.join('prebuilds', `linux-${arch}`, 'node.napi.glibc.node');
  try {
    const { loaded, url } = JSON.parse(result.stdout);
    if (loaded.length === 1 && loaded[0].endsWith(wanted) &&
        url === 'x?hdnts=data=~1') return null;
    return `loaded ${JSON.stringify(loaded)}, prepared ${url}`;
  } catch {
    return `the probe failed: ${result.stderr}`;
  }
}

// The tarball on a Node line without a per-line build: installed with
// scripts disabled, it loads the Node-API build and passes the consumer
// suites. `env` forces the Node-API build on a line that has its own.
async function runConsumerNode(arch, line, env = {}) {
  const nodeDir = nodePackage(arch, line);
  const node = path.join(nodeDir, 'bin', 'node');
  const label = `node ${line} (ABI ${abiOf(nodeDir)}) linux-${arch}, tarball` +
    `${env.HDNTS_LINK_BINDING ? ', Node-API build forced' : ''}`;
  const { dir, installed } = consumer(arch === process.arch ? node : process.execPath);
  const wrong = probeNapi(node, [], dir, arch, env);
  const result = await run({
    label, binary: node, args: ['--test', '--test-reporter=tap', ...consumerSuites],
    arch, line, env, dir: installed, keep: true, tally: nodeTally,
  });
  fs.rmSync(dir, { recursive: true, force: true });
  if (wrong) return { ...result, ok: false, output: `${label}: ${wrong}\n${result.output}` };
  return result;
}

// Deno's permissions: without --allow-ffi nothing loads, and the error
// says so; without --allow-env the loader passes over HDNTS_LINK_BINDING
// (reading it would throw, or ask on a terminal); with it, v8 is refused
// with what to set instead. Null when all hold, else what did not.
function probeDenoPermissions(deno, dir, arch, env) {
  const flags = ['run', '--no-remote', '--cached-only'];
  const failure = (args, extra, advice) => {
    const result = spawnSync(deno, [...args, 'probe.cjs'], {
      cwd: dir, encoding: 'utf8',
      env: { ...process.env, QEMU_LD_PREFIX: armSysroot, ...env, ...extra },
    });
    return result.status !== 0 && advice.test(result.stderr) ? null
      : `${args.join(' ')}: exit ${result.status}, ${result.stderr || result.stdout}`;
  };
  return failure(flags, {}, /\nDeno loads a native addon only with --allow-ffi: /) ??
    probeNapi(deno, [...flags, '--allow-ffi'], dir, arch, { ...env, HDNTS_LINK_BINDING: 'v8' }) ??
    failure([...flags, '--allow-ffi', '--allow-env'], { HDNTS_LINK_BINDING: 'v8' },
      /\nDeno loads only the Node-API build: unset HDNTS_LINK_BINDING, or set it to napi/);
}

// Deno from a consumer folder, offline: a cache of its own and a registry
// address where nothing listens, so that only node_modules can serve.
async function runDeno(arch) {
  const deno = denoBinary(arch);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'link-deno-'));
  const env = {
    DENO_DIR: home, NO_COLOR: '1', DENO_NO_UPDATE_CHECK: '1',
    NPM_CONFIG_REGISTRY: 'http://127.0.0.1:9/',
  };
  const version = execFileSync(deno, ['--version'], {
    encoding: 'utf8', env: { ...process.env, QEMU_LD_PREFIX: armSysroot },
  }).split(' ')[1];
  const label = `deno ${version} linux-${arch}, tarball`;
  const { dir } = consumer(process.execPath);
  const wrong = probeNapi(deno, ['run', '-A', '--no-remote', '--cached-only'], dir, arch, env) ??
    probeDenoPermissions(deno, dir, arch, env);
  const result = await run({
    label, binary: deno,
    args: ['test', '-A', '--no-remote', '--cached-only',
      ...consumerSuites.map((file) => path.join('node_modules', 'hdnts-link', file))],
    arch, env, dir, tally: (name) => new RegExp(`(\\d+) ${name}`, 'm'),
  });
  fs.rmSync(home, { recursive: true, force: true });
  if (wrong) return { ...result, ok: false, output: `${label}: ${wrong}\n${result.output}` };
  return result;
}

// A binary built for one Node line, loaded by another, fails with Node's own
// message naming both ABIs. The binaries are bound in full at load, so one
// that calls a function the loading Node lacks (Node 20's in Node 22) fails
// in the dynamic linker first, with "undefined symbol"; Node 24 has every
// function of Node 22's.
function abiMismatch() {
  const [older, newer] = [lines[1], lines[2]];
  const built = prebuildPath('x64', abiOf(nodePackage('x64', older)));
  const result = spawnSync(
    path.join(nodePackage('x64', newer), 'bin', 'node'),
    ['-e', `require(${JSON.stringify(built)})`], { encoding: 'utf8' });
  const ok = result.status !== 0 &&
    /compiled against a different Node\.js version/.test(result.stderr);
  console.log(`node ${newer} loading the node ${older} binary: ` +
    `${ok ? 'fails with Node\'s ABI message' : 'UNEXPECTED'}`);
  return { ok, output: result.stderr };
}

// The lines of an architecture that cannot run here, as results of their
// own, so that the tally counts them apart from those that passed.
function skippedLines(arch, reason) {
  const tarballLines = Object.entries(napiLines).filter(([, on]) => on.includes(arch))
    .map(([line]) => `node ${line} linux-${arch}, tarball`);
  return [...lines.map((line) => `node ${line} (ABI ${abis[line]}) linux-${arch}`),
    ...(tarballLines.length > 0 ? tarballLines
      : [`node ${lines.at(-1)} (ABI ${abis[lines.at(-1)]}) linux-${arch}, tarball, ` +
        'Node-API build forced']),
    `deno linux-${arch}, tarball`, `bun linux-${arch}`]
    .map((label) => ({ label, skipped: reason }));
}

// The last line: how many lines passed, failed and were skipped.
function tally(results) {
  const skipped = results.filter((r) => r.skipped).length;
  const failed = results.filter((r) => !r.skipped && !r.ok).length;
  const passed = results.length - skipped - failed;
  return `${passed} passed, ${failed} failed, ${skipped} skipped`;
}

async function main() {
  const missing = allPrebuilds().some((file) => !fs.existsSync(file));
  if (missing) await prebuildAll();
  const register = process.argv.includes('--register-qemu');
  const runnable = arches.filter((arch) => arch === process.arch ||
    arch !== 'arm64' || armEmulation(register));
  const skipped = arches.filter((a) => !runnable.includes(a)).flatMap((arch) => {
    console.log(`linux-${arch} lines skipped: qemu-aarch64 is not registered ` +
      'with the kernel (as root, `npm run test:node-lines -- --register-qemu` ' +
      'registers /usr/bin/qemu-aarch64-static for the whole machine)');
    return skippedLines(arch, 'qemu-aarch64 is not registered');
  });

  const results = await Promise.all([
    ...runnable.flatMap((arch) => lines.map((line) => runSuites(arch, line))),
    ...napiSuiteLines.map((line) => runSuites(process.arch, line, suites, napi)),
  ]);
  for (const line of lines) {
    results.push(await runSuites(process.arch, line, limitSuites));
  }
  for (const line of napiSuiteLines) {
    results.push(await runSuites(process.arch, line, napiLimitSuites, napi));
  }
  results.push(...await Promise.all(runnable.flatMap((arch) => [
    ...Object.entries(napiLines).filter(([, on]) => on.includes(arch))
      .map(([line]) => runConsumerNode(arch, Number(line))),
    // No Node line without a per-line build is published for this arch:
    // the newest line loads the Node-API build, forced, from the tarball.
    ...Object.values(napiLines).some((on) => on.includes(arch)) ? []
      : [runConsumerNode(arch, lines.at(-1), napi)],
    runDeno(arch),
  ])));
  for (const arch of runnable) results.push(await runBun(arch));
  for (const r of results) {
    if (!r.ok) console.log(r.output);
  }
  for (const r of results) {
    console.log(`${r.label}: ` +
      `${r.ok ? 'pass' : 'FAIL'}, ${r.pass} passed, ${r.fail} failed, ${r.seconds} s`);
  }
  for (const r of skipped) console.log(`${r.label}: skipped, ${r.skipped}`);
  if (process.arch === 'x64') results.push(abiMismatch());
  results.push(...skipped);
  console.log(tally(results));
  process.exitCode = results.some((r) => !r.skipped && !r.ok) ? 1 : 0;
}

if (require.main === module) {
  main().catch((error) => {
    console.error(error.message);
    process.exit(1);
  });
}

module.exports = { tally, skippedLines };
