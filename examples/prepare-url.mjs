// The example of prepare-url.js as an ES module.
import { setMac, setSerial, setJSessionID, prepareUrl } from 'hdnts-link';

setMac('00:1a:2b:3c:4d:5e');
setSerial('sn-0042-a7');
setJSessionID('8f14e45fceea167a5a36dedd4bea2543');

console.log(prepareUrl('ak:https://media.example.com/live/channel1/index.m3u8' +
  '?hdnts=exp=1766100000~acl=/live/*~hmac=0a1b2c3d'));
