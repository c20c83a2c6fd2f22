'use strict';
// What the built shared object shows the system's dynamic linker.
const test = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const path = require('node:path');

const library = path.join(__dirname, '..', 'build', 'Release', 'link.node');
const symbols = execFileSync('nm', ['-D', '--defined-only', '-C', library],
  { encoding: 'utf8' });
const names = new Set(symbols.split('\n').map((line) =>
  line.slice(line.indexOf(' ', line.indexOf(' ') + 1) + 1).replace(/\(.*$/, '')));

test('the native interface is visible in the dynamic symbol table', () => {
  const expected = [
    'Init', 'SetMac', 'SetSerial', 'SetJSessionID', 'PrepareUrl', 'GetMac',
    'GetSerial', 'GetJSessionID', 'GetHash', 'V8H::FirstParamToString[abi:cxx11]',
    'V8H::StdStringFrom[abi:cxx11]', 'V8H::V8StringFrom',
    'LinkService::SetMac', 'LinkService::UpdateHash', 'LinkService::PrepareUrl',
    'MD5::update', 'MD5::finalize', 'MD5::hexdigest[abi:cxx11]', 'md5',
    'operator<<', 'SHA1::update', 'SHA1::final[abi:cxx11]',
    'SHA1::from_file', 'sha1',
  ];
  for (const name of expected) assert.ok(names.has(name), name);
});

test('the module record and its registration stay file-local', () => {
  for (const name of ['_module', '_register_link']) {
    assert.ok(!names.has(name), name);
  }
});

test('no Node library is among the needed libraries', () => {
  const needed = execFileSync('readelf', ['-d', library], { encoding: 'utf8' })
    .split('\n').filter((line) => line.includes('(NEEDED)'));
  assert.ok(needed.length > 0);
  for (const line of needed) assert.doesNotMatch(line, /node|v8|uv/i);
});

// Readers find the hash behind a sequence number, not in a per-thread copy:
// the library has no thread-local storage, so it needs none of the static
// TLS space that a library opened with dlopen takes from a fixed surplus,
// and a worker started after many others loads it as the first did.
test('the library has no thread-local storage', () => {
  const headers = execFileSync('readelf', ['-lW', library], { encoding: 'utf8' });
  assert.doesNotMatch(headers, /^\s*TLS\s/m);
  assert.match(headers, /^\s*LOAD\s/m);
});

// What lets Deno and Bun load the Node-API build: it calls the engine only
// through Node-API's C functions, and those past Node-API 1 (the external
// strings) only where the host has them: weakly.
const napiLibrary = path.join(__dirname, '..', 'build', 'Release', 'link_napi.node');
test('the Node-API build needs only Node-API and the C and C++ runtimes', () => {
  const undefinedSymbols = execFileSync('nm', ['-D', '--undefined-only', napiLibrary],
    { encoding: 'utf8' }).split('\n').filter(Boolean).map((line) => {
    const fields = line.trim().split(/\s+/);
    return { type: fields.at(-2), name: fields.at(-1) };
  });
  const undefinedNames = undefinedSymbols.map(({ name }) => name);
  const foreign = undefinedNames.filter((name) =>
    !/^(napi_\w+|node_api_\w+|_ITM_\w+|__gmon_start__)$/.test(name) &&
    !/@(GLIBC|GLIBCXX|CXXABI|GCC)_/.test(name));
  assert.deepEqual(foreign, []);
  const later = undefinedSymbols.filter(({ name }) => name.startsWith('node_api_'));
  assert.deepEqual(later.map(({ name }) => name).sort(), [
    'node_api_create_external_string_latin1', 'node_api_create_external_string_utf16']);
  for (const { name, type } of later) assert.equal(type, 'w', `${name} is not weak`);
  assert.ok(undefinedNames.includes('napi_get_value_string_utf16'));
  const exported = execFileSync('nm', ['-D', '--defined-only', napiLibrary],
    { encoding: 'utf8' });
  assert.match(exported, / T napi_register_module_v1$/m);
  assert.doesNotMatch(exported, /_ZN2v8|node_register_module/);
});
