'use strict';
// Per-call cost of each export from JavaScript, beside the JavaScript that
// an application would write instead and beside a floor: the least native
// function that does the same reading and making (bench/floor), all in the
// same process and rounds.
//   node bench/calls.js [milliseconds per case] [--processes N] [--json]
// Runs itself again pinned to one core (taskset, when installed) with
// --allow-natives-syntax, to check that every loop is optimised. With
// --processes N, runs N such processes one after another and reports the
// median of their figures. LINK_BENCH_MODULE and LINK_BENCH_FLOOR name
// other builds of link.node and floor.node to measure (the Node-API build
// and floor_napi.node beside them, where they are); LINK_BENCH_OTHER a
// second build of link.node, measured beside the first in the same rounds.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at < 0 ? undefined : args[at + 1];
};
const timePerCase = Number(args.find((a) => /^\d+$/.test(a) &&
  args[args.indexOf(a) - 1] !== '--processes') ?? 2000);
const processes = Number(option('--processes') ?? 1);
const json = args.includes('--json');
const rounds = 7;
const batch = 1000; // calls per sample: a single call is below timer noise

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// What the processor offers that decides the digests' speed, and the SHA-1
// compression the module's code chooses on it.
function processor(floor) {
  const info = fs.existsSync('/proc/cpuinfo') ? fs.readFileSync('/proc/cpuinfo', 'utf8') : '';
  const flags = new Set((/^(?:flags|Features)\s*:(.*)$/m.exec(info)?.[1] ?? '').trim().split(/\s+/));
  const wanted = process.arch === 'arm64' ? ['sha1', 'sha2', 'asimd'] : ['sha_ni', 'ssse3', 'avx2', 'avx512f'];
  return {
    model: os.cpus()[0]?.model ?? 'unknown',
    features: wanted.map((f) => `${f} ${flags.has(f) ? 'yes' : 'no'}`).join(', '),
    sha1: floor.sha1Path(),
  };
}

// ---- a child: measures once, pinned --------------------------------------

function measure() {
  const { createHash } = require('node:crypto');
  const link = process.env.LINK_BENCH_MODULE
    ? require(path.resolve(process.env.LINK_BENCH_MODULE)) : require('..');
  const floorFile = process.env.LINK_BENCH_FLOOR
    ? path.resolve(process.env.LINK_BENCH_FLOOR)
    : path.join(__dirname, 'floor', 'build', 'Release', 'floor.node');
  const floor = require(floorFile);

  // Each binding of the module is one column; another face of the module
  // (a Node-API build, say) is measured by adding it here.
  const bindings = { native: link };
  // The Node-API build beside the per-line one, each with its own state:
  // the one built beside LINK_BENCH_MODULE, else the loader's.
  if (process.env.LINK_BENCH_MODULE) {
    const napi = path.join(path.dirname(path.resolve(process.env.LINK_BENCH_MODULE)),
      'link_napi.node');
    if (fs.existsSync(napi)) bindings['Node-API'] = require(napi);
  } else {
    process.env.HDNTS_LINK_BINDING = 'napi';
    delete require.cache[require.resolve('..')];
    bindings['Node-API'] = require('..');
    delete process.env.HDNTS_LINK_BINDING;
  }
  // The same floors over Node-API, built beside the others, for the
  // Node-API build.
  const napiFloorFile = path.join(path.dirname(floorFile), 'floor_napi.node');
  if (bindings['Node-API'] && !fs.existsSync(napiFloorFile)) {
    throw new Error(`bench/calls.js: the Node-API build is measured beside ${napiFloorFile}, ` +
      'which is not there: build bench/floor (node scripts/build.js bench/floor)');
  }
  const napiFloor = bindings['Node-API'] ? require(napiFloorFile) : null;
  // LINK_BENCH_OTHER names another build of link.node to measure beside.
  if (process.env.LINK_BENCH_OTHER) bindings.other = require(path.resolve(process.env.LINK_BENCH_OTHER));

  // The plain JavaScript equivalent.
  const plain = {
    mac: '', serial: '', sessionId: '', hash: '',
    setMac(value) {
      if (value) this.mac = value.replace(/[:-]/g, '').toUpperCase();
      this.updateHash();
    },
    setSerial(value) {
      if (value) this.serial = value.toUpperCase();
      this.updateHash();
    },
    setJSessionID(value) {
      if (value) this.sessionId = value.toUpperCase();
      this.updateHash();
    },
    updateHash() {
      if (!this.serial || !this.mac || !this.sessionId) return;
      const algorithm = '02468ACE'.includes(this.sessionId.at(-1)) ? 'sha1' : 'md5';
      this.hash = createHash(algorithm)
        .update(this.serial + this.mac + this.sessionId).digest('hex');
    },
    prepareUrl(url) {
      if (!url.startsWith('ak:')) return url;
      const rest = url.slice(3);
      const at = rest.indexOf('?hdnts=');
      if (at < 0) return rest;
      return `${rest.slice(0, at)}?hdnts=data=${this.hash}~${rest.slice(at + 7)}`;
    },
  };

  const md5Ids = ['8f14e45fceea167a5a36dedd4bea2541', '8f14e45fceea167a5a36dedd4bea2543'];
  const sha1Ids = ['8f14e45fceea167a5a36dedd4bea2540', '8f14e45fceea167a5a36dedd4bea2542'];
  // The floors' setters digest this serial and MAC (bench/floor/floor_digest.h).
  // The session id is the one the SHA-1 setter case, the last setter case
  // of every round, leaves: the hash that the prepareUrl cases insert, and
  // so the length of the result that floor (b) makes.
  for (const target of [...Object.values(bindings), plain]) {
    target.setMac('00:1a:2b:3c:4d:5e');
    target.setSerial('sn-0042-a7');
    target.setJSessionID(sha1Ids[(batch - 1) & 1]);
  }
  const markedUrl = 'ak:https://media.example.com/live/channel1/hls/1080p/' +
    'segment-000123.ts?hdnts=exp=1766100000~acl=/live/channel1/*' +
    '~id=abcdef0123456789~hmac=0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d';
  const unmarkedUrl = markedUrl.slice(3);
  const prepared = link.prepareUrl(markedUrl);
  if (prepared !== plain.prepareUrl(markedUrl)) throw new Error('the module and the JavaScript differ');
  floor.resultLength(prepared.length);
  napiFloor?.resultLength(prepared.length);

  // One loop function per case and side, each made anew so that its call
  // site sees one function only; the result stays in a local and is
  // returned, so that no store to a long-lived variable is measured. Each
  // source is made unique: the engine caches what it compiled from a
  // source text, so loops of the same text would share one compiled
  // function and its type feedback, and their call site would see every
  // side's function.
  let loops = 0;
  const loopOf = (call) => new Function('target', 'arg', 'batch', `// loop ${++loops}
    let result;
    for (let i = 0; i < batch; i++) result = ${call};
    return result;`);

  const cases = [
    { name: 'setter, MD5 hash', call: 'target.setJSessionID(arg[i & 1])', arg: md5Ids,
      floor: { call: 'target.setMd5(arg[i & 1])', kind: 'c' } },
    { name: 'setter, SHA-1 hash', call: 'target.setJSessionID(arg[i & 1])', arg: sha1Ids,
      floor: { call: 'target.setSha1(arg[i & 1])', kind: 'c' } },
    { name: `prepareUrl, marked (${markedUrl.length} B)`, call: 'target.prepareUrl(arg)',
      arg: markedUrl, floor: { call: 'target.made(arg)', kind: 'b' },
      // Floor (b) and the least the rule adds to it; per-line build only.
      second: { call: 'target.scanned(arg)', kind: 'd' },
      resultLength: prepared.length },
    { name: `prepareUrl, unmarked (${unmarkedUrl.length} B)`, call: 'target.prepareUrl(arg)',
      arg: unmarkedUrl, floor: { call: 'target.echo(arg)', kind: 'a' },
      // Floor (a) and the reading that no URL can skip; the Node-API
      // build's gap is taken between these, where the URL is read.
      second: { call: 'target.read(arg)', kind: 'read', napi: true, gap: true } },
  ];
  // Each binding's floors: the Node-API build's are over Node-API.
  const floorsOf = (name) => (name === 'Node-API'
    ? { target: napiFloor, side: 'Node-API floor' }
    : { target: floor, side: 'floor' });
  const secondOf = (c, floors) => `${floors.side} ${c.second.kind}`;
  // The floor that the Node-API gap is taken from: the second where it is
  // the one that reads the URL.
  const gapSideOf = (c, floors) => (c.second?.gap ? secondOf(c, floors) : floors.side);
  const tasks = [];
  for (const c of cases) {
    c.sides = {};
    const add = (side, target, call) => {
      const task = {
        side, target, arg: c.arg, loop: loopOf(call), samples: [], resultLength: c.resultLength,
      };
      c.sides[side] = task;
      tasks.push(task);
    };
    for (const [name, target] of Object.entries(bindings)) add(name, target, c.call);
    add('JavaScript', plain, c.call);
    for (const floors of [floorsOf('native'), ...(napiFloor ? [floorsOf('Node-API')] : [])]) {
      add(floors.side, floors.target, c.floor.call);
      if (c.second && (floors.target === floor || c.second.napi)) {
        add(secondOf(c, floors), floors.target, c.second.call);
      }
    }
  }

  // Median nanoseconds per call of one task over `milliseconds`.
  const run = (task, milliseconds) => {
    const { loop, target, arg } = task;
    const samples = [];
    const end = process.hrtime.bigint() + BigInt(Math.round(milliseconds * 1e6));
    let result;
    for (;;) {
      const start = process.hrtime.bigint();
      result = loop(target, arg, batch);
      const stop = process.hrtime.bigint();
      samples.push(Number(stop - start) / batch);
      if (stop > end) break;
    }
    // Floor (b) makes a string of the length taken at the start: each side
    // of the marked case must make one as long, with the hash it runs with.
    if (task.resultLength !== undefined && result.length !== task.resultLength) {
      throw new Error(`${task.side}: a result of ${result.length} characters, ` +
        `where floor (b) makes ${task.resultLength}`);
    }
    return median(samples);
  };

  // Warm-up: each loop runs until the engine has optimised it.
  // The bits that the engine's optimising compiler sets, found on a probe
  // it is made to optimise: their positions differ between engines.
  const status = new Function('f', 'return %GetOptimizationStatus(f);');
  const probe = loopOf('target.length');
  const optimise = new Function('f', '%PrepareFunctionForOptimization(f); ' +
    'f("", "", 1); f("", "", 1); %OptimizeFunctionOnNextCall(f); f("", "", 1);');
  probe('', '', 1);
  const interpreted = status(probe);
  optimise(probe);
  const turbofanned = status(probe) & ~interpreted;
  if (turbofanned === 0) throw new Error('cannot tell an optimised loop here');
  for (const task of tasks) run(task, 150);
  for (const task of tasks) run(task, 50);

  // The machines are shared and their speed drifts: every round measures
  // every task back to back, a ratio is taken within a round, and the
  // median over the rounds is reported.
  for (let round = 0; round < rounds; round++) {
    for (const task of tasks) task.samples.push(run(task, timePerCase / rounds / 3));
  }
  const optimised = tasks.every((task) => (status(task.loop) & turbofanned) === turbofanned);
  const ratio = (a, b) => median(a.samples.map((value, i) => value / b.samples[i]));

  const rows = [];
  const native = floorsOf('native');
  for (const c of cases) {
    for (const name of Object.keys(bindings)) {
      const own = c.sides[name];
      const floors = floorsOf(name);
      const ownFloor = c.sides[floors.side];
      const second = c.second && c.sides[secondOf(c, floors)];
      rows.push({
        case: c.name, binding: name, floor: c.floor.kind,
        ns: median(own.samples),
        jsNs: median(c.sides.JavaScript.samples),
        floorNs: median(ownFloor.samples),
        perJs: ratio(own, c.sides.JavaScript),
        perFloor: ratio(own, ownFloor),
        perNative: ratio(own, c.sides.native),
        floorPerJs: ratio(ownFloor, c.sides.JavaScript),
        // What the Node-API floor costs beyond the per-line build's floor
        // (the read floors where the URL must be read), against the
        // per-line build: the Node-API build costs that much more than the
        // per-line build when its own work beside its floor costs what the
        // per-line build's does beside its own.
        ...(name === 'Node-API' ? {
          floorGapPerNative: median(c.sides[gapSideOf(c, floors)].samples.map((value, i) =>
            (value - c.sides[gapSideOf(c, native)].samples[i]) / c.sides.native.samples[i])),
        } : {}),
        ...(second ? {
          secondKind: c.second.kind, secondNs: median(second.samples),
          perSecond: ratio(own, second), secondPerJs: ratio(second, c.sides.JavaScript),
          secondPerFloor: ratio(second, ownFloor),
        } : {}),
        optimised: [own, c.sides.JavaScript, ownFloor, ...(second ? [second] : [])]
          .every((task) => (status(task.loop) & turbofanned) === turbofanned),
      });
    }
  }
  return { node: process.version, optimised, rows, processor: processor(floor) };
}

// ---- the parent: pins children and gathers their figures -----------------

function child() {
  const cpu = process.env.LINK_BENCH_CPU ?? String(os.cpus().length - 1);
  const command = [process.execPath, '--allow-natives-syntax', __filename,
    String(timePerCase), '--json'];
  const pinned = spawnSync('taskset', ['--version'], { stdio: 'ignore' }).status === 0;
  const [file, ...rest] = pinned ? ['taskset', '-c', cpu, ...command] : command;
  const result = spawnSync(file, rest, {
    encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'],
    env: { ...process.env, LINK_BENCH_CHILD: '1' },
  });
  if (result.status !== 0) throw new Error(`bench/calls.js child failed (${result.status})`);
  return { ...JSON.parse(result.stdout), pinned: pinned ? cpu : null };
}

function gather() {
  const runs = [];
  for (let i = 0; i < processes; i++) {
    if (!json) console.error(`process ${i + 1} of ${processes}`);
    runs.push(child());
  }
  const rows = runs[0].rows.map((row, i) => {
    const all = (key) => runs.map((r) => r.rows[i][key]);
    const spread = (key) => [Math.min(...all(key)), Math.max(...all(key))];
    return {
      ...row,
      ns: median(all('ns')), jsNs: median(all('jsNs')), floorNs: median(all('floorNs')),
      perJs: median(all('perJs')), perFloor: median(all('perFloor')),
      perNative: median(all('perNative')),
      floorPerJs: median(all('floorPerJs')),
      ...(row.floorGapPerNative === undefined ? {}
        : { floorGapPerNative: median(all('floorGapPerNative')) }),
      ...(row.secondNs === undefined ? {} : {
        secondNs: median(all('secondNs')), perSecond: median(all('perSecond')),
        secondPerJs: median(all('secondPerJs')), secondPerJsRange: spread('secondPerJs'),
        secondPerFloor: median(all('secondPerFloor')), secondPerFloorRange: spread('secondPerFloor'),
      }),
      perJsRange: spread('perJs'), perFloorRange: spread('perFloor'),
      floorPerJsRange: spread('floorPerJs'),
      optimised: all('optimised').every(Boolean),
    };
  });
  return { ...runs[0], processes, rows, optimised: runs.every((r) => r.optimised) };
}

function print(result) {
  const f = (x, digits = 3) => x.toFixed(digits);
  const range = (r) => (result.processes > 1 ? ` (${f(r[0], 2)}-${f(r[1], 2)})` : '');
  console.table(result.rows.map((row) => ({
    case: row.case,
    binding: row.binding,
    'ns': f(row.ns, 1),
    'JavaScript ns': f(row.jsNs, 1),
    [`/ JavaScript`]: f(row.perJs) + range(row.perJsRange),
    'floor': row.floor,
    'floor ns': f(row.floorNs, 1),
    [`/ floor`]: f(row.perFloor) + range(row.perFloorRange),
    'floor / JavaScript': f(row.floorPerJs),
    '/ native': row.binding === 'native' ? '' : f(row.perNative),
    'floor gap / native': row.floorGapPerNative === undefined ? '' : f(row.floorGapPerNative),
    'second floor': row.secondKind ?? '',
    'second ns': row.secondNs === undefined ? '' : f(row.secondNs, 1),
    '/ second': row.perSecond === undefined ? '' : f(row.perSecond),
    'second / JavaScript': row.secondPerJs === undefined ? ''
      : f(row.secondPerJs) + range(row.secondPerJsRange),
    'second / floor': row.secondPerFloor === undefined ? ''
      : f(row.secondPerFloor) + range(row.secondPerFloorRange),
  })));
  const { model, features, sha1 } = result.processor;
  console.log(`node ${result.node}; ${model}; ${features}; SHA-1 compression: ${sha1}`);
  console.log(`${result.processes} process(es)${result.pinned ? `, pinned to CPU ${result.pinned}` : ', not pinned (no taskset)'}, ` +
    `${rounds} rounds of ${timePerCase} ms per case; each figure the median ` +
    `of the rounds' (ratios: of the per-round ratios)` +
    `${result.processes > 1 ? ', then of the processes (their range in brackets)' : ''}.`);
  console.log('"/ JavaScript" below 1: the module costs less than the JavaScript beside it. ' +
    '"/ floor": its cost against the least native function that reads the same ' +
    'argument and makes the same result (a: returns its argument; b: reads the URL ' +
    'and makes a string of the result\'s length; c: reads, upper-cases, locks and ' +
    'digests the same message), so 1 means no cost beyond that. "/ native": the ' +
    'Node-API build against the per-line build (targets: marked prepareUrl <= 1.3, ' +
    'setters <= 0.3 of the JavaScript); its floors are over Node-API, and "floor gap / ' +
    'native" is what its floor (for the unmarked URL, its read floor) costs beyond the ' +
    'per-line build\'s, against the ' +
    'per-line build: where its own work beside its floor costs what the per-line ' +
    'build\'s does, it costs 1 + that gap × the per-line build. "second floor": ' +
    'read, the floor (a) that also reads its argument as the module must and looks at ' +
    'every byte for a NUL; d, the floor (b) that also looks at every byte for a NUL ' +
    'and at those after the marker for the token\'s "?", and writes the replacement\'s ' +
    'bytes: the least the rule adds to (b).');
  if (!result.optimised) console.log('WARNING: some loops were not optimised by the engine; their figures mean little.');
}

if (process.env.LINK_BENCH_CHILD) {
  process.stdout.write(JSON.stringify(measure()));
} else {
  const result = gather();
  if (json) process.stdout.write(JSON.stringify(result));
  else print(result);
}
