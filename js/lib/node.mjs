// Node, ESM: the module for this engine, inlined in the package
// (wasm/inline.mjs), compiled and started at import.  No file is read, so a
// bundle made for Node needs nothing beside it.
import { Transform } from 'node:stream';
import { scalarModule, simdModule } from '../wasm/inline.mjs';
import { bytesOfBase64, createApi, forwarding, instantiateAsync, instantiateSync, simdSupported } from './core.mjs';

// The calls over another fenwrack module (its bytes or a WebAssembly.Module),
// such as the package's other file: wasm/fenwrack.wasm or wasm/fenwrack-simd.wasm.
export function load(source) {
    return createApi(instantiateSync(source), Transform);
}

let api = load(bytesOfBase64(simdSupported() ? simdModule : scalarModule));

export const { convert, convertInto, createConverter, createTransformStream, createNodeTransform, bound, info } =
    forwarding(() => api);

// The module is there from the start; given one, these make the package's
// calls use it from then on.
export function initSync(source) {
    if (source !== undefined) api = load(source);
}

export async function init(source) {
    if (source !== undefined) api = createApi(await instantiateAsync(source), Transform);
}
