'use strict';
// A plain JavaScript model of the module, for comparing results.
const { createHash } = require('node:crypto');

const empty = Buffer.alloc(0);
const sha1Endings = new Set(Buffer.from('02468ACE'));

// What the module makes of an argument: the UTF-8 bytes of a string
// primitive up to its first U+0000, lone surrogates as U+FFFD.
function textOf(value) {
  if (typeof value !== 'string') return empty;
  const nul = value.indexOf('\0');
  return Buffer.from(nul < 0 ? value : value.slice(0, nul));
}

// Byte-wise, C locale: only a to z change.
function upper(bytes) {
  return Buffer.from(bytes.map((b) => (b >= 0x61 && b <= 0x7a ? b - 0x20 : b)));
}

function withoutSeparators(bytes) {
  return Buffer.from(bytes.filter((b) => b !== 0x3a && b !== 0x2d));
}

class LinkModel {
  mac = empty;
  serial = empty;
  jSessionID = empty;
  hash = '';

  setMac(value) {
    const text = textOf(value);
    if (text.length > 0) this.mac = upper(withoutSeparators(text));
    this.updateHash();
  }

  setSerial(value) {
    const text = textOf(value);
    if (text.length > 0) this.serial = upper(text);
    this.updateHash();
  }

  setJSessionID(value) {
    const text = textOf(value);
    if (text.length > 0) this.jSessionID = upper(text);
    this.updateHash();
  }

  updateHash() {
    if (!this.serial.length || !this.mac.length || !this.jSessionID.length) {
      return;
    }
    const last = this.jSessionID[this.jSessionID.length - 1];
    const algorithm = sha1Endings.has(last) ? 'sha1' : 'md5';
    this.hash = createHash(algorithm)
      .update(Buffer.concat([this.serial, this.mac, this.jSessionID]))
      .digest('hex');
  }

  prepareUrl(value) {
    const url = textOf(value);
    if (url.length < 3 || url.subarray(0, 3).toString('latin1') !== 'ak:') {
      return url.toString();
    }
    const rest = url.subarray(3);
    const token = rest.indexOf('?hdnts=');
    if (token < 0) return rest.toString();
    return Buffer.concat([
      rest.subarray(0, token),
      Buffer.from(`?hdnts=data=${this.hash}~`),
      rest.subarray(token + '?hdnts='.length),
    ]).toString();
  }
}

module.exports = { LinkModel, textOf };
