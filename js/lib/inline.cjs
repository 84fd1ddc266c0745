'use strict';
// fenwrack/inline for CommonJS: as lib/inline.mjs.
const { scalarModule, simdModule } = require('../wasm/inline.cjs');
const { inlinedBytes, inlinedWithoutMainContent, makeEntry } = require('./core.cjs');

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), noMainContent: inlinedWithoutMainContent,
    readyAtImport: true });

module.exports = { ...entry.calls, init: entry.init, initSync: entry.initSync };
