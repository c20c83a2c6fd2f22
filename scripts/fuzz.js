'use strict';
// Runs every libFuzzer target at once for a while and prints, per target,
// the SHA-1 compression it fuzzed, its executions and its findings. Exits
// non-zero when any target found something (or failed to run).
//
//   npm run fuzz -- [--minutes N] [--jobs N] [--no-sanitizers]
//
// --jobs is the number of fuzzing processes in all (at least one per
// target), handed out to the targets in turn. The targets are built with
// clang first, under AddressSanitizer and UndefinedBehaviorSanitizer in
// build-fuzz/, or without them in build-fuzz-fast/ (--no-sanitizers, for
// volume). Each target's new corpus units go to a temporary folder, and
// the checked-in seeds in fuzz/corpus/ stay as they are; findings are kept
// in <build folder>/findings/.
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');

function parseArguments(argv) {
  const options = { minutes: 1, jobs: 0, sanitize: true };
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i];
    if (name === '--no-sanitizers') {
      options.sanitize = false;
    } else if (name === '--minutes' || name === '--jobs') {
      const value = Number(argv[++i]);
      if (!(value > 0) || (name === '--jobs' && !Number.isInteger(value))) {
        throw new Error(`${name} needs a positive number`);
      }
      options[name.slice(2)] = value;
    } else {
      throw new Error(`unknown argument ${name}`);
    }
  }
  return options;
}

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed`);
  }
}

function build(folder, sanitize) {
  run('cmake', ['-S', '.', '-B', folder, '-DCMAKE_CXX_COMPILER=clang++',
    '-DLINK_FUZZ=ON', `-DLINK_FUZZ_SANITIZE=${sanitize ? 'ON' : 'OFF'}`]);
  run('cmake', ['--build', folder, '-j', '4']);
  const targets = path.join(root, folder, 'fuzz');
  return fs.readdirSync(targets).filter((name) => name.endsWith('_fuzz') ||
    /_fuzz_\w+$/.test(name)).sort().map((name) => ({
    name,
    binary: path.join(targets, name),
    seeds: path.join(root, 'fuzz', 'corpus', name.split('_')[0]),
    processes: [],
  }));
}

// One libFuzzer process; resolves with its exit status and output.
function fuzz(target, corpus, seconds, findings) {
  return new Promise((resolve) => {
    const child = spawn(target.binary, [
      `-max_total_time=${seconds}`, '-print_final_stats=1',
      `-artifact_prefix=${findings}/${target.name}-`, corpus, target.seeds,
    ], { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    child.on('close', (status, signal) => resolve({ status, signal, output }));
  });
}

function statistic(output, name) {
  const match = output.match(new RegExp(`stat::${name}:\\s*(\\d+)`));
  return match ? Number(match[1]) : 0;
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const folder = options.sanitize ? 'build-fuzz' : 'build-fuzz-fast';
  const targets = build(folder, options.sanitize);
  const findings = path.join(root, folder, 'findings');
  fs.mkdirSync(findings, { recursive: true });
  const jobs = Math.max(options.jobs, targets.length);
  const seconds = Math.max(1, Math.round(options.minutes * 60));

  const temporary = fs.mkdtempSync(path.join(os.tmpdir(), 'link-fuzz-'));
  const runs = [];
  for (let i = 0; i < jobs; ++i) {
    const target = targets[i % targets.length];
    const corpus = path.join(temporary, target.name);
    fs.mkdirSync(corpus, { recursive: true });
    runs.push(fuzz(target, corpus, seconds, findings).then((result) => {
      target.processes.push(result);
    }));
  }
  console.log(`fuzzing ${targets.length} targets in ${jobs} processes for ` +
    `${seconds} s, ${options.sanitize ? 'with' : 'without'} sanitizers`);
  await Promise.all(runs);
  fs.rmSync(temporary, { recursive: true, force: true });

  let failed = false;
  const rows = targets.map((target) => {
    const outputs = target.processes.map((p) => p.output).join('\n');
    const skipped = outputs.match(/not fuzzed: (.*)/);
    const compression = outputs.match(/SHA-1 compression: (\w+)/);
    const executions = target.processes.reduce(
      (sum, p) => sum + statistic(p.output, 'number_of_executed_units'), 0);
    const bad = target.processes.filter((p) => p.status !== 0 ||
      p.signal !== null);
    for (const p of bad) {
      console.log(`--- ${target.name} (exit ${p.status ?? p.signal}):\n` +
        p.output.split('\n').slice(-40).join('\n'));
    }
    failed = failed || bad.length > 0;
    return {
      target: target.name,
      'SHA-1 compression': skipped ? `not run: ${skipped[1]}` :
        compression ? compression[1] : 'the processor\'s choice',
      processes: target.processes.length,
      executions,
      findings: bad.length,
    };
  });
  console.table(rows);
  if (failed) {
    console.log(`findings are in ${findings}`);
    process.exitCode = 1;
  }
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 1;
});
