// Each function takes its first argument only. At run time anything but a
// string counts as the empty string; the types ask for a string. They throw
// only a RangeError: "Invalid string length" when prepareUrl's result would
// pass the engine's longest string, and "<function>: out of memory" when an
// allocation fails; either leaves the stored values as they were.
declare namespace link {
  /** Stores the MAC address without ':' and '-', upper-cased; ignores "". */
  function setMac(mac: string): void;
  /** Stores the serial number upper-cased; ignores "". */
  function setSerial(serial: string): void;
  /** Stores the web session id upper-cased; ignores "". */
  function setJSessionID(sessionId: string): void;
  /**
   * "ak:" + A + "?hdnts=" + B becomes A + "?hdnts=data=" + hash + "~" + B;
   * "ak:" + A without the parameter becomes A; any other URL is unchanged.
   */
  function prepareUrl(url: string): string;
}

export = link;
