// The example of prepare-url.js in TypeScript. In a project that installed
// the package, `npx tsc --noEmit --strict --module nodenext
// node_modules/hdnts-link/examples/prepare-url.mts` checks it. The
// functions take strings: setMac(42) does not type-check.
import link from 'hdnts-link';

link.setMac('00:1a:2b:3c:4d:5e');
link.setSerial('sn-0042-a7');
link.setJSessionID('8f14e45fceea167a5a36dedd4bea2543');

const url: string = link.prepareUrl(
  'ak:https://media.example.com/live/channel1/index.m3u8?hdnts=exp=1766100000');
console.log(url);
