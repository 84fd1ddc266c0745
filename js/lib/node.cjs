'use strict';
// Node, CommonJS: as lib/node.mjs.
const { readFileSync } = require('node:fs');
const path = require('node:path');
const { Transform } = require('node:stream');
const { scalarModule, simdModule } = require('../wasm/inline.cjs');
const { inlinedBytes, mainFileMissing, makeEntry } = require('./core.cjs');

function mainBytes() {
    const file = path.join(__dirname, '..', 'wasm', 'fenwrack-main.wasm');
    try {
        return readFileSync(file);
    } catch (error) {
        throw mainFileMissing(error, file);
    }
}

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), mainBytes, Transform, readyAtImport: true });

module.exports = { ...entry.calls, load: entry.load, init: entry.init, initSync: entry.initSync };
