// Browsers, and bundlers that copy assets (webpack, Vite, Parcel):
// `await init()` loads the module for this engine from the package's wasm/
// folder, next to this file's, before the first call.  Each file is named in
// a `new URL('...', import.meta.url)` of its own, which those bundlers find,
// copy and rename with the module.
import { createApi, forwarding, instantiateAsync, instantiateSync, simdSupported } from './core.mjs';

let api = null;
let loading = null;

function packageFile() {
    return simdSupported()
        ? new URL('../wasm/fenwrack-simd.wasm', import.meta.url)
        : new URL('../wasm/fenwrack.wasm', import.meta.url);
}

// Vite's dev server serves this file from a cache of its own,
// node_modules/.vite/deps/, without the wasm/ folder; the package's own
// folder, named after it, is then at ../../fenwrack/.  Built from a
// variable, so that no bundler takes it for a file to copy.
function packageFolderFile() {
    const folder = '../../fenwrack/wasm/';
    return new URL(folder + (simdSupported() ? 'fenwrack-simd.wasm' : 'fenwrack.wasm'), import.meta.url);
}

async function loadPackageFile() {
    try {
        return await instantiateAsync(packageFile());
    } catch (error) {
        try {
            return await instantiateAsync(packageFolderFile());
        } catch {
            throw error;
        }
    }
}

// Loads the module: by default the file for this engine (SIMD128 or not)
// from the package; or from source, a URL, a fetch() Response (or a promise
// of one), the module's bytes or a WebAssembly.Module.  Later calls without
// source return at once.
export function init(source) {
    if (source === undefined && loading !== null) return loading;
    const started = (source === undefined ? loadPackageFile() : instantiateAsync(source)).then((instance) => {
        api = createApi(instance);
    });
    loading = started.catch((error) => {
        loading = null;
        throw error;
    });
    return loading;
}

// The same at once, from the module's bytes or a WebAssembly.Module (in a
// worker that was sent them, say).
export function initSync(source) {
    if (source === undefined) throw new TypeError('initSync: give the bytes of a fenwrack module, or a WebAssembly.Module');
    api = createApi(instantiateSync(source));
    loading = Promise.resolve();
}

function current() {
    if (api === null) throw new Error('fenwrack: call `await init()` (or initSync) before the first conversion');
    return api;
}

export const { convert, convertInto, createConverter, createTransformStream, bound, info } = forwarding(current);
