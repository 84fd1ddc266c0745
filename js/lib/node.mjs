// Node, ESM: the module for this engine, inlined in the package
// (wasm/inline.mjs), compiled and started at import.  No file is read, so a
// bundle made for Node needs nothing beside it; main content's module is
// read from the package's wasm/ folder on the first call that asks for it
// (fenwrack/inline-main carries it inlined, for bundles).
import { readFileSync } from 'node:fs';
import { Transform } from 'node:stream';
import { scalarModule, simdModule } from '../wasm/inline.mjs';
import { inlinedBytes, mainFileMissing, makeEntry } from './core.mjs';

function mainBytes() {
    let file = null;
    try {
        file = new URL('../wasm/fenwrack-main.wasm', import.meta.url);
        return readFileSync(file);
    } catch (error) {
        throw mainFileMissing(error, file);
    }
}

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), mainBytes, Transform, readyAtImport: true });

export const { convert, convertInto, createConverter, createTransformStream, createNodeTransform, bound, info } = entry.calls;

// The module is there from the start; given one, these make the package's
// calls use it from then on (and { mainContent } loads main content's).
export const { init, initSync } = entry;

// The calls over another fenwrack module (its bytes or a WebAssembly.Module),
// such as the package's other file: wasm/fenwrack.wasm or wasm/fenwrack-simd.wasm.
export const { load } = entry;
