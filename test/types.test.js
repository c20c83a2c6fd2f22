'use strict';
// The declarations as an editor shows them: TypeScript's language service
// asked for the quick info of every export, from a CommonJS (.cts), an ES
// module (.mts) and a bundler-resolved consumer, through the default export
// and by name.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const ts = require('typescript');

const name = 'hdnts-link';
const root = path.join(__dirname, '..');

// What each export's documentation must say, beside its @param, @returns
// and "<function>: out of memory" @throws.
const documented = {
  setMac: { param: 'mac', says: [/MAC address/, /without its `:` and `-`/, /empty string is ignored/] },
  setSerial: { param: 'serial', says: [/serial number/, /empty string is ignored/] },
  setJSessionID: {
    param: 'sessionId',
    says: [/session id/, /does not end a session/, /next session's id is set/],
  },
  prepareUrl: {
    param: 'url',
    says: [/'ak:' \+ A \+ '\?hdnts=' \+ B/, /lowercase hexadecimal digest/, /SHA-1/, /MD5/,
      /cut at\s+its first U\+0000/, /data=` is followed directly by `~`/],
    throws: [/"Invalid string length"/],
  },
};

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'link-types-'));
test.after(() => fs.rmSync(work, { recursive: true, force: true }));
// The package as installed, by name, through its package.json.
fs.mkdirSync(path.join(work, 'node_modules'));
fs.symlinkSync(root, path.join(work, 'node_modules', name), 'dir');

const names = Object.keys(documented);
const calls = (prefix) => names.map((n) => `${prefix}${n}('');`).join('\n');
const consumers = [
  {
    file: 'consumer.cts',
    options: { module: ts.ModuleKind.NodeNext, moduleResolution: ts.ModuleResolutionKind.NodeNext },
    text: `import link = require('${name}');\nimport { ${names} } from '${name}';\n` +
      `${calls('link.')}\n${calls('')}\n`,
  },
  {
    file: 'consumer.mts',
    options: { module: ts.ModuleKind.NodeNext, moduleResolution: ts.ModuleResolutionKind.NodeNext },
    text: `import link, { ${names} } from '${name}';\n${calls('link.')}\n${calls('')}\n`,
  },
  {
    file: 'bundled.ts',
    options: { module: ts.ModuleKind.ESNext, moduleResolution: ts.ModuleResolutionKind.Bundler },
    text: `import link, { ${names} } from '${name}';\n${calls('link.')}\n${calls('')}\n`,
  },
];

function languageService({ file, options, text }) {
  const fileName = path.join(work, file);
  fs.writeFileSync(fileName, text);
  const compilerOptions = { strict: true, noEmit: true, target: ts.ScriptTarget.ES2022,
    types: [], ...options };
  const host = {
    getCompilationSettings: () => compilerOptions,
    getScriptFileNames: () => [fileName],
    getScriptVersion: () => '1',
    getScriptSnapshot: (f) => (fs.existsSync(f)
      ? ts.ScriptSnapshot.fromString(fs.readFileSync(f, 'utf8')) : undefined),
    getCurrentDirectory: () => work,
    getDefaultLibFileName: (o) => ts.getDefaultLibFilePath(o),
    fileExists: ts.sys.fileExists,
    readFile: ts.sys.readFile,
    readDirectory: ts.sys.readDirectory,
    directoryExists: ts.sys.directoryExists,
    getDirectories: ts.sys.getDirectories,
    realpath: ts.sys.realpath,
  };
  return { service: ts.createLanguageService(host), fileName, text };
}

const plain = (parts) => (parts ?? []).map((p) => p.text).join('');

// Quick info of every call in the consumer, keyed by how the export was
// reached ('link.setMac' or 'setMac').
function quickInfos(consumer) {
  const { service, fileName, text } = languageService(consumer);
  const problems = service.getSemanticDiagnostics(fileName)
    .map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n'));
  assert.deepEqual(problems, [], `${consumer.file} does not type-check`);
  const infos = {};
  for (const match of text.matchAll(/^((?:link\.)?)(\w+)\(''\);$/gm)) {
    const position = match.index + match[1].length;
    const info = service.getQuickInfoAtPosition(fileName, position);
    infos[match[1] + match[2]] = {
      signature: plain(info?.displayParts),
      documentation: plain(info?.documentation).replace(/\s+/g, ' '),
      tags: (info?.tags ?? []).map((tag) => ({ name: tag.name, text: plain(tag.text) })),
    };
  }
  return infos;
}

const results = Object.fromEntries(consumers.map((c) => [c.file, quickInfos(c)]));

for (const consumer of consumers) {
  test(`an editor shows every export's documentation in ${consumer.file}`, () => {
    const infos = results[consumer.file];
    for (const [fn, expected] of Object.entries(documented)) {
      for (const reached of [`link.${fn}`, fn]) {
        const info = infos[reached];
        assert.ok(info, `${reached} has no quick info`);
        assert.match(info.signature, new RegExp(`\\b${fn}\\(${expected.param}: string\\): (void|string)`),
          reached);
        for (const phrase of expected.says) assert.match(info.documentation, phrase, reached);
        const tags = (tag) => info.tags.filter((t) => t.name === tag).map((t) => t.text);
        assert.ok(tags('param').some((t) => t.startsWith(`${expected.param} `)),
          `${reached}: @param ${expected.param}`);
        assert.equal(tags('returns').length, 1, `${reached}: @returns`);
        const throws = [new RegExp(`^\\{RangeError\\} \`"${fn}: out of memory"\``),
          ...(expected.throws ?? [])];
        for (const phrase of throws) {
          assert.ok(tags('throws').some((t) => phrase.test(t) && /RangeError/.test(t)),
            `${reached}: @throws ${phrase}`);
        }
      }
    }
  });
}

test('the ES module declarations say what the CommonJS ones say', () => {
  const reference = results['consumer.cts'];
  for (const consumer of consumers.slice(1)) {
    for (const [reached, info] of Object.entries(results[consumer.file])) {
      assert.equal(info.documentation, reference[reached].documentation, reached);
      assert.deepEqual(info.tags, reference[reached].tags, reached);
    }
  }
});

// What the README says of TypeScript's classic CommonJS output: the default
// import needs esModuleInterop (TS1259 without it); `import = require` and
// named imports need nothing.
test('under classic --module commonjs, only the default import needs esModuleInterop', () => {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  assert.match(readme, /classic `--module commonjs`, the default import needs\s+`esModuleInterop` \(else error TS1259/);
  const cases = [
    { text: `import link from '${name}';\nlink.setMac('');\n`, interop: false, codes: [1259] },
    { text: `import link from '${name}';\nlink.setMac('');\n`, interop: true, codes: [] },
    { text: `import link = require('${name}');\nlink.setMac('');\n`, interop: false, codes: [] },
    { text: `import { setMac } from '${name}';\nsetMac('');\n`, interop: false, codes: [] },
  ];
  for (const [index, { text, interop, codes }] of cases.entries()) {
    const fileName = path.join(work, `classic-${index}.ts`);
    fs.writeFileSync(fileName, text);
    const program = ts.createProgram([fileName], {
      module: ts.ModuleKind.CommonJS, strict: true, noEmit: true, types: [],
      target: ts.ScriptTarget.ES2022, esModuleInterop: interop,
    });
    const found = ts.getPreEmitDiagnostics(program).map((d) => d.code);
    assert.deepEqual(found, codes, `${text} with esModuleInterop ${interop}`);
  }
});
