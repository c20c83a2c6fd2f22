// The package's one entry, for `require('hdnts-link')` and for `import`
// (by name and as the default export) alike.
declare namespace link {
  /**
   * Sets the device's MAC address: stored without its `:` and `-`
   * separators, with the ASCII letters `a`–`z` upper-cased, and the hash
   * derived again. An empty string is ignored and keeps the stored MAC; a
   * MAC of separators only stores an empty MAC, which leaves the previous
   * hash in place until a usable MAC arrives. Nothing reads it back.
   *
   * @param mac The MAC address, such as `'00:1a:2b:3c:4d:5e'`, taken as
   * UTF-8 up to its first U+0000, lone surrogates as U+FFFD. At run time
   * anything but a string counts as `''`.
   * @returns Nothing.
   * @throws {RangeError} `"setMac: out of memory"` when memory runs out
   * inside the call; the stored values and the hash stay as they were.
   */
  function setMac(mac: string): void;

  /**
   * Sets the device's serial number: stored with the ASCII letters `a`–`z`
   * upper-cased, and the hash derived again. An empty string is ignored and
   * keeps the stored serial number. Nothing reads it back.
   *
   * @param serial The serial number, taken as UTF-8 up to its first U+0000,
   * lone surrogates as U+FFFD. At run time anything but a string counts as
   * `''`.
   * @returns Nothing.
   * @throws {RangeError} `"setSerial: out of memory"` when memory runs out
   * inside the call; the stored values and the hash stay as they were.
   */
  function setSerial(serial: string): void;

  /**
   * Sets the web session id: stored with the ASCII letters `a`–`z`
   * upper-cased, and the hash derived again. An empty string is ignored, so
   * it does not end a session: the previous id and hash stay until the next
   * session's id is set. Nothing reads it back.
   *
   * @param sessionId The session id, taken as UTF-8 up to its first U+0000,
   * lone surrogates as U+FFFD. At run time anything but a string counts as
   * `''`.
   * @returns Nothing.
   * @throws {RangeError} `"setJSessionID: out of memory"` when memory runs
   * out inside the call; the stored values and the hash stay as they were.
   */
  function setJSessionID(sessionId: string): void;

  /**
   * Rewrites a URL marked `ak:` so that its `?hdnts=` edge token carries
   * the hash as its first field: `'ak:' + A + '?hdnts=' + B`, at the first
   * `?hdnts=` after the marker, becomes `A + '?hdnts=data=' + hash + '~' + B`;
   * `'ak:' + A` without `?hdnts=` becomes `A`. Any other URL (`AK:` and
   * `&hdnts=` included) comes back unchanged, except that the text is cut at
   * its first U+0000 and lone surrogates become U+FFFD.
   *
   * The hash is the lowercase hexadecimal digest of serial number + MAC
   * address + session id as stored (serial first, nothing between them):
   * SHA-1, 40 characters, when the session id ends in an even hexadecimal
   * digit (`0 2 4 6 8 A C E`), else MD5, 32 characters. Until all three have
   * been set to non-empty values there is no hash: a marked URL loses only
   * its marker, and `data=` is followed directly by `~`
   * (`prepareUrl('ak:x?hdnts=a')` gives `'x?hdnts=data=~a'`).
   *
   * @param url The URL, taken as UTF-8 up to its first U+0000, lone
   * surrogates as U+FFFD. At run time anything but a string counts as `''`.
   * @returns The URL as rewritten; a marked one carries the hash.
   * @throws {RangeError} `"Invalid string length"` when the result would be
   * longer than the engine's longest string
   * (`require('buffer').constants.MAX_STRING_LENGTH`).
   * @throws {RangeError} `"prepareUrl: out of memory"` when memory runs out
   * inside the call. Either leaves the stored values and the hash as they
   * were.
   */
  function prepareUrl(url: string): string;
}

export = link;
