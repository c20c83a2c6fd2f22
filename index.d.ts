// Each function takes its first argument only; anything but a string counts
// as the empty string. They throw only a RangeError: "Invalid string length"
// when prepareUrl's result would pass the engine's longest string, and
// "<function>: out of memory" when an allocation fails; either leaves the
// stored values as they were.

/** Stores the MAC address without ':' and '-', upper-cased; ignores "". */
export declare function setMac(mac?: unknown): void;
/** Stores the serial number upper-cased; ignores "". */
export declare function setSerial(serial?: unknown): void;
/** Stores the web session id upper-cased; ignores "". */
export declare function setJSessionID(sessionId?: unknown): void;
/**
 * "ak:" + A + "?hdnts=" + B becomes A + "?hdnts=data=" + hash + "~" + B;
 * "ak:" + A without the parameter becomes A; any other URL is unchanged.
 */
export declare function prepareUrl(url?: unknown): string;

declare const link: {
  setMac: typeof setMac;
  setSerial: typeof setSerial;
  setJSessionID: typeof setJSessionID;
  prepareUrl: typeof prepareUrl;
};
export default link;
