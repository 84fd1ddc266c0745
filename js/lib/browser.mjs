// Browsers, and bundlers that copy assets (webpack, Vite, Parcel):
// `await init()` loads the module for this engine from the package's wasm/
// folder, next to this file's, before the first call, and
// `await init({ mainContent: true })` main content's module too.  Each file
// is named in a `new URL('...', import.meta.url)` of its own, which those
// bundlers find, copy and rename with the module.
import { instantiateAsync, makeEntry, simdSupported } from './core.mjs';

function packageFile() {
    return simdSupported()
        ? new URL('../wasm/fenwrack-simd.wasm', import.meta.url)
        : new URL('../wasm/fenwrack.wasm', import.meta.url);
}

function mainContentFile() {
    return new URL('../wasm/fenwrack-main.wasm', import.meta.url);
}

// Vite's dev server serves this file from a cache of its own,
// node_modules/.vite/deps/, without the wasm/ folder; the package's own
// folder, named after it, is then at ../../fenwrack/.  Built from a
// variable, so that no bundler takes it for a file to copy.
function packageFolderFile(name) {
    const folder = '../../fenwrack/wasm/';
    return new URL(folder + name, import.meta.url);
}

async function loadPackageFile(file, name) {
    try {
        return await instantiateAsync(file);
    } catch (error) {
        try {
            return await instantiateAsync(packageFolderFile(name));
        } catch {
            throw error;
        }
    }
}

// init(source) loads a module from source: a URL, a fetch() Response (or a
// promise of one), the module's bytes or a WebAssembly.Module; init() the
// package's own; init({ module, mainContent }) either, and main content's
// module, the package's own (mainContent: true) or one from a source.  Later
// calls without a source return at once.  initSync takes bytes or a
// WebAssembly.Module, in a worker that was sent them, say.
const entry = makeEntry({
    ownFetch: () => loadPackageFile(packageFile(), simdSupported() ? 'fenwrack-simd.wasm' : 'fenwrack.wasm'),
    mainFetch: () => loadPackageFile(mainContentFile(), 'fenwrack-main.wasm'),
});

export const { init, initSync } = entry;
export const { convert, convertInto, createConverter, createTransformStream, bound, info } = entry.calls;
