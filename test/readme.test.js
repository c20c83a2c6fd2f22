'use strict';
// What the README and the CHANGELOG say, held against the module and the
// package: the README's examples run, and each comment that is a value is
// what the line before it gives.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const { LinkModel } = require('./model');
const { arches, bunPackage } = require('../scripts/nodes');

const root = path.join(__dirname, '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const changelog = fs.readFileSync(path.join(root, 'CHANGELOG.md'), 'utf8');
const manifest = require('../package.json');
const link = require('..');

const blocks = [...readme.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => m[1]);
// A comment that is a value, not prose: a string, true, false or a number.
const valueComment = /^\/\/ ('(?:[^'\\]|\\.)*'|true|false|-?\d+)(?::.*)?$/;

// Turns a block into a script whose statements with a value comment (on
// their own line or on the next one) are checked by `check`.
function checked(block) {
  const out = [];
  let previous = null;
  for (const [index, line] of block.split('\n').entries()) {
    const inline = /^(.*?);\s+(\/\/ .*)$/.exec(line);
    const own = valueComment.exec(line.trim());
    if (own && previous !== null) {
      out[previous.at] = `check(${previous.code}, ${JSON.stringify(own[1])}, ${index});`;
      previous = null;
    } else if (inline && valueComment.test(inline[2])) {
      out.push(`check(${inline[1]}, ${JSON.stringify(valueComment.exec(inline[2])[1])}, ${index});`);
      previous = null;
    } else {
      const statement = /^([^/].*);$/.exec(line);
      previous = statement ? { at: out.length, code: statement[1] } : null;
      out.push(line);
    }
  }
  return out.join('\n');
}

test('the README\'s examples give what their comments say', () => {
  // The module, with a model beside it that knows the hash each call makes.
  const model = new LinkModel();
  const watched = {
    ...link,
    setMac: (v) => { model.setMac(v); return link.setMac(v); },
    setSerial: (v) => { model.setSerial(v); return link.setSerial(v); },
    setJSessionID: (v) => { model.setJSessionID(v); return link.setJSessionID(v); },
  };
  const context = vm.createContext({
    require: (id) => (id === 'hdnts-link' ? watched : require(id)),
    check(actual, comment, line) {
      const value = vm.runInNewContext(comment);
      if (typeof value === 'string' && value.includes('<hash>')) {
        assert.notEqual(model.hash, '', `line ${line}: no hash yet`);
      }
      const expected = typeof value === 'string'
        ? value.replace('<hash>', model.hash) : value;
      assert.equal(actual, expected, `README line ${line}: ${comment}`);
      checks += 1;
    },
  });
  let checks = 0;
  for (const block of blocks) vm.runInContext(checked(block), context);
  // The URL rules' examples: a hash in the URL, an unmarked URL cut at
  // U+0000, a lone surrogate made U+FFFD, and the session that ends only
  // when the next one's id is set.
  for (const shown of [/prepareUrl\('ak:\?hdnts='\);\s+\/\/ '\?hdnts=data=<hash>~'/,
    /prepareUrl\('https:[^']*\\0[^']*'\);/, /prepareUrl\('https:[^']*\\ud800'\);/,
    /setJSessionID\(''\);/]) {
    assert.match(blocks.join('\n'), shown);
  }
  assert.ok(checks >= 7, `only ${checks} comments checked`);
});

test('the README says what reads back and what does not', () => {
  // Nothing but the four functions: no getter for the stored values.
  assert.deepEqual(Object.keys(link).sort(),
    ['prepareUrl', 'setJSessionID', 'setMac', 'setSerial']);
  assert.match(readme, /reads\s+the MAC address, the serial number or the session id\s+back/);
  assert.match(readme, /hash[^.]*travels in the prepared URLs/);
  for (const untrue of [/never reach(es)? JavaScript/i, /hash cannot be read/i,
    /(values|identity) and the hash (cannot|never)/i]) {
    assert.doesNotMatch(readme, untrue);
  }
  // The URL table itself says what becomes of U+0000 and lone surrogates.
  const table = /^\| URL \| Result \|\n(?:\|.*\n)+/m.exec(readme)[0];
  assert.match(table, /unchanged, but cut at its first U\+0000, lone surrogates as U\+FFFD/);
});

test('the README names the platforms and packages the project uses', () => {
  const systems = manifest.os.map((o) => o[0].toUpperCase() + o.slice(1)).join(' and ');
  assert.ok(readme.includes(`\`"os": ${JSON.stringify(manifest.os).replace(/,/g, ', ')}\`, ` +
    `so npm installs it on ${systems} only`), `the README names another "os" than ${manifest.os}`);
  assert.doesNotMatch(readme, /[Ee]lsewhere[^.]*compiles from source/);
  const named = new Set(readme.match(/@oven\/bun-[\w-]+/g));
  assert.deepEqual([...named].sort(), arches.map(bunPackage).sort());
});

test('the CHANGELOG has one dated section per version, package.json\'s among them', () => {
  const headings = [...changelog.matchAll(/^## (.*)$/gm)].map((m) => m[1]);
  const released = headings.filter((h) => h !== 'Unreleased');
  // "Unreleased", when there, comes first and once.
  assert.ok(headings.indexOf('Unreleased') <= 0, headings.join(', '));
  assert.ok(headings.filter((h) => h === 'Unreleased').length <= 1);
  const versions = released.map((heading) => {
    const match = /^(\d+)\.(\d+)\.(\d+) — (\d{4}-\d{2}-\d{2})$/.exec(heading);
    assert.ok(match, `"## ${heading}" is not "## <version> — <date>"`);
    assert.ok(!Number.isNaN(Date.parse(match[4])), heading);
    return match.slice(1, 4).map(Number);
  });
  // Newest first, each once.
  for (let i = 1; i < versions.length; i += 1) {
    const [a, b] = [versions[i - 1], versions[i]];
    assert.ok(a[0] > b[0] || (a[0] === b[0] && (a[1] > b[1] || (a[1] === b[1] && a[2] > b[2]))),
      `${released[i - 1]} before ${released[i]}`);
  }
  assert.ok(released.some((h) => h.startsWith(`${manifest.version} — `)),
    `no section for ${manifest.version}`);
});
