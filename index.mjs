// ES module entry: the same exports object as the CommonJS one, as the
// default export and by name.
import { createRequire } from 'node:module';

const link = createRequire(import.meta.url)('./index.cjs');

export default link;
export const { setMac, setSerial, setJSessionID, prepareUrl } = link;
