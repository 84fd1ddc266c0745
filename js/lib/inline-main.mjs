// fenwrack/inline-main: fenwrack/inline with main content's module inlined
// too (wasm/inline-main.mjs), for every bundler, page and worker, with no
// file to serve.  The base module is ready at import where the engine
// compiles it at once, and main content's on the first call that asks for
// it; `await init()` compiles both, anywhere.
import { mainModule } from '../wasm/inline-main.mjs';
import { scalarModule, simdModule } from '../wasm/inline.mjs';
import { bytesOfBase64, inlinedBytes, makeEntry } from './core.mjs';

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), mainBytes: () => bytesOfBase64(mainModule),
    readyAtImport: true });

export function init(source) {
    return entry.init(source === undefined ? { mainContent: true } : source);
}
export const { initSync } = entry;
export const { convert, convertInto, createConverter, createTransformStream, bound, info } = entry.calls;
