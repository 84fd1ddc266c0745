'use strict';
// The package in CommonJS bundles that do not copy assets: as lib/bundle.mjs.
const { scalarModule, simdModule } = require('../wasm/inline.cjs');
const { inlinedEntry } = require('./core.cjs');

const entry = inlinedEntry(simdModule, scalarModule, false);

module.exports = { ...entry.calls, init: entry.init, initSync: entry.initSync };
