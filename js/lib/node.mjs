// Node, ESM: the module for this engine, loaded and started at import.
import { readFileSync } from 'node:fs';
import { Transform } from 'node:stream';
import { createApi, moduleFileName } from './core.mjs';

// The calls over another fenwrack module (its bytes or a WebAssembly.Module),
// such as the package's other file: wasm/fenwrack.wasm or wasm/fenwrack-simd.wasm.
export function load(source) {
    const module = source instanceof WebAssembly.Module ? source : new WebAssembly.Module(source);
    return createApi(new WebAssembly.Instance(module, {}), Transform);
}

const api = load(readFileSync(new URL(`../wasm/${moduleFileName()}`, import.meta.url)));

export const { convert, convertInto, createConverter, createTransformStream, createNodeTransform, bound, info } = api;

// Node loads the module at import; init is here for code shared with browsers.
export function init() {
    return Promise.resolve();
}
