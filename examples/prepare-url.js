'use strict';
const link = require('hdnts-link');

link.setMac('00:1a:2b:3c:4d:5e');
link.setSerial('sn-0042-a7');
link.setJSessionID('8f14e45fceea167a5a36dedd4bea2543');

const marked = 'ak:https://media.example.com/live/channel1/index.m3u8' +
  '?hdnts=exp=1766100000~acl=/live/*~hmac=0a1b2c3d';
const unmarked = 'https://media.example.com/vod/movie.mp4';

console.log('marked:  ', link.prepareUrl(marked));
console.log('unmarked:', link.prepareUrl(unmarked));
