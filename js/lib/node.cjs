'use strict';
// Node, CommonJS: the module for this engine, loaded and started at require.
const { readFileSync } = require('node:fs');
const path = require('node:path');
const { Transform } = require('node:stream');
const { createApi, moduleFileName } = require('./core.cjs');

// The calls over another fenwrack module (its bytes or a WebAssembly.Module),
// such as the package's other file: wasm/fenwrack.wasm or wasm/fenwrack-simd.wasm.
function load(source) {
    const module = source instanceof WebAssembly.Module ? source : new WebAssembly.Module(source);
    return createApi(new WebAssembly.Instance(module, {}), Transform);
}

const api = load(readFileSync(path.join(__dirname, '..', 'wasm', moduleFileName())));

// Node loads the module at require; init is here for code shared with browsers.
function init() {
    return Promise.resolve();
}

module.exports = { ...api, load, init };
