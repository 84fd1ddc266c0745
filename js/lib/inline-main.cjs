'use strict';
// fenwrack/inline-main for CommonJS: as lib/inline-main.mjs.
const { mainModule } = require('../wasm/inline-main.cjs');
const { scalarModule, simdModule } = require('../wasm/inline.cjs');
const { bytesOfBase64, inlinedBytes, makeEntry } = require('./core.cjs');

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), mainBytes: () => bytesOfBase64(mainModule),
    readyAtImport: true });

function init(source) {
    return entry.init(source === undefined ? { mainContent: true } : source);
}

module.exports = { ...entry.calls, init, initSync: entry.initSync };
