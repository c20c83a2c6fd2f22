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

// Byte-wise, C locale: only a to z change. Latin-1 maps bytes to code
// units one to one, so the regular expressions see single bytes.
function upper(bytes) {
  const latin1 = bytes.toString('latin1');
  return Buffer.from(latin1.replace(/[a-z]+/g, (s) => s.toUpperCase()), 'latin1');
}

function withoutSeparators(bytes) {
  return Buffer.from(bytes.toString('latin1').replace(/[:-]/g, ''), 'latin1');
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
