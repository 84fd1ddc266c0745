// Browsers (and any engine without Node's modules): `await init()` loads the
// module for this engine from the package's wasm/ folder, next to this file,
// before the first call.
import { createApi, moduleFileName } from './core.mjs';

let api = null;
let loading = null;

async function instantiate(source) {
    if (source instanceof WebAssembly.Module) return WebAssembly.instantiate(source, {});
    if (typeof source === 'string' || source instanceof URL) source = fetch(source);
    if (source instanceof Promise) source = await source;
    if (typeof Response === 'function' && source instanceof Response) {
        if (!source.ok) throw new Error(`fenwrack: loading ${source.url} failed: ${source.status} ${source.statusText}`);
        // Streaming compilation wants the application/wasm type; a server that
        // does not send it still gets the module compiled, from its bytes.
        if (typeof WebAssembly.instantiateStreaming === 'function' &&
            source.headers.get('Content-Type') === 'application/wasm')
            return (await WebAssembly.instantiateStreaming(source, {})).instance;
        source = await source.arrayBuffer();
    }
    return (await WebAssembly.instantiate(source, {})).instance;
}

// Loads the module: by default the file for this engine (SIMD128 or not)
// from the package; or from source, a URL, a fetch() Response (or a promise
// of one), the module's bytes or a WebAssembly.Module.  Later calls without
// source return at once.
export function init(source) {
    if (source === undefined) {
        if (loading !== null) return loading;
        source = new URL(`../wasm/${moduleFileName()}`, import.meta.url);
    }
    const started = instantiate(source).then((instance) => {
        api = createApi(instance);
    });
    loading = started.catch((error) => {
        loading = null;
        throw error;
    });
    return loading;
}

function current() {
    if (api === null) throw new Error('fenwrack: call `await init()` before the first conversion');
    return api;
}

export function convert(input, options) {
    return current().convert(input, options);
}
export function convertInto(input, output, options) {
    return current().convertInto(input, output, options);
}
export function createConverter(options) {
    return current().createConverter(options);
}
export function createTransformStream(options) {
    return current().createTransformStream(options);
}
export function bound(n) {
    return current().bound(n);
}
export function info() {
    return current().info();
}
