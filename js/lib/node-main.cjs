'use strict';
// fenwrack/inline-main in Node, CommonJS: as lib/node-main.mjs.
const { Transform } = require('node:stream');
const { mainModule } = require('../wasm/inline-main.cjs');
const { scalarModule, simdModule } = require('../wasm/inline.cjs');
const { bytesOfBase64, inlinedBytes, makeEntry } = require('./core.cjs');

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), mainBytes: () => bytesOfBase64(mainModule),
    Transform, readyAtImport: true });

module.exports = { ...entry.calls, load: entry.load, init: entry.init, initSync: entry.initSync };
