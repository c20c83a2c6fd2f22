// The ES module entry: the same functions by name and as the default
// export. See index.d.cts for what they do.
import link from './index.cjs';

export declare const setMac: typeof link.setMac;
export declare const setSerial: typeof link.setSerial;
export declare const setJSessionID: typeof link.setJSessionID;
export declare const prepareUrl: typeof link.prepareUrl;
export default link;
