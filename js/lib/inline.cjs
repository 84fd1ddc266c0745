'use strict';
// fenwrack/inline for CommonJS: as lib/inline.mjs.
const { scalarModule, simdModule } = require('../wasm/inline.cjs');
const { inlinedEntry } = require('./core.cjs');

const entry = inlinedEntry(simdModule, scalarModule, true);

module.exports = { ...entry.calls, init: entry.init, initSync: entry.initSync };
