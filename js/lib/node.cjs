'use strict';
// Node, CommonJS: the module for this engine, inlined in the package
// (wasm/inline.cjs), compiled and started at require.  No file is read, so a
// bundle made for Node needs nothing beside it.
const { Transform } = require('node:stream');
const { scalarModule, simdModule } = require('../wasm/inline.cjs');
const { bytesOfBase64, createApi, forwarding, instantiateAsync, instantiateSync, simdSupported } = require('./core.cjs');

// The calls over another fenwrack module (its bytes or a WebAssembly.Module),
// such as the package's other file: wasm/fenwrack.wasm or wasm/fenwrack-simd.wasm.
function load(source) {
    return createApi(instantiateSync(source), Transform);
}

let api = load(bytesOfBase64(simdSupported() ? simdModule : scalarModule));

// The module is there from the start; given one, these make the package's
// calls use it from then on.
function initSync(source) {
    if (source !== undefined) api = load(source);
}

async function init(source) {
    if (source !== undefined) api = createApi(await instantiateAsync(source), Transform);
}

module.exports = { ...forwarding(() => api), load, init, initSync };
