'use strict';
// Runs the JavaScript suites on every supported Node line with the
// prebuild made for it: x64 on the official binaries directly, arm64 on
// theirs under qemu-user emulation. Builds the prebuilds that are missing.
// Prints one line per Node line and architecture.
const { execFileSync, spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { lines, arches, abis, nodePackage, bunBinary, abiOf } = require('./nodes');
const { prebuildAll, prebuildPath } = require('./prebuild');

const root = path.join(__dirname, '..');
const suites = ['boundary', 'hash', 'property', 'large', 'threads', 'strings']
  .map((name) => `test/${name}.test.js`);
// Strings at the engine's limit take about 5 GiB and a minute each, and the
// memory-pressure sweep up to 8 GiB for half a minute: run one line and one
// file at a time, and not under emulation.
const limitSuites = ['test/limits.test.js', 'test/pressure.test.js'];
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
  for (const file of ['package.json', 'index.cjs', 'index.mjs']) {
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
function run({ label, binary, args, arch, line, tally }) {
  const dir = stage(arch, line);
  const env = { ...process.env, QEMU_LD_PREFIX: armSysroot };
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
      fs.rmSync(dir, { recursive: true, force: true });
      const count = (name) => Number(tally(name).exec(output)?.[1] ?? 0);
      const [pass, fail] = [count('pass'), count('fail')];
      resolve({
        label, ok: code === 0 && pass > 0, pass, fail, output,
        seconds: ((Date.now() - started) / 1000).toFixed(0),
      });
    });
  });
}

function runSuites(arch, line, files = suites) {
  const nodeDir = nodePackage(arch, line);
  return run({
    label: `node ${line} (ABI ${abiOf(nodeDir)}) linux-${arch}` +
      `${files === suites ? '' : ', limits'}`,
    binary: path.join(nodeDir, 'bin', 'node'),
    args: ['--test', '--test-reporter=tap',
      ...(files === suites ? [] : ['--test-concurrency=1']), ...files], arch, line,
    tally: (name) => new RegExp(`^# ${name} (\\d+)`, 'm'),
  });
}

// Bun loads the Node 26 build. It cannot load the module in a worker, and
// its engine's limits differ, so the suites for those are not run; nor is
// the one that needs V8's string externalisation.
const bunSuites = ['boundary', 'hash', 'property', 'large']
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
  return [...lines.map((line) => `node ${line} (ABI ${abis[line]}) linux-${arch}`),
    `bun linux-${arch}`]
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
  const missing = arches.some((arch) => lines.some(
    (line) => !fs.existsSync(prebuildPath(arch, abiOf(nodePackage(arch, line))))));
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

  const results = await Promise.all(
    runnable.flatMap((arch) => lines.map((line) => runSuites(arch, line))));
  for (const line of lines) {
    results.push(await runSuites(process.arch, line, limitSuites));
  }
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
