'use strict';
// The package in CommonJS bundles that do not copy assets: as lib/bundle.mjs.
const { scalarModule, simdModule } = require('../wasm/inline.cjs');
const { inlinedBytes, inlinedWithoutMainContent, makeEntry } = require('./core.cjs');

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), noMainContent: inlinedWithoutMainContent });

module.exports = { ...entry.calls, init: entry.init, initSync: entry.initSync };
