// fenwrack/inline: the module inlined (wasm/inline.mjs, base64), for pages,
// workers and bundles that should need no second file.  Ready at import
// where the engine compiles the module at once (every engine but old
// Chromium on a page's main thread); `await init()` works everywhere.
// fenwrack/inline-main carries main content's module too.
import { scalarModule, simdModule } from '../wasm/inline.mjs';
import { inlinedBytes, inlinedWithoutMainContent, makeEntry } from './core.mjs';

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), noMainContent: inlinedWithoutMainContent,
    readyAtImport: true });

export const { init, initSync } = entry;
export const { convert, convertInto, createConverter, createTransformStream, bound, info } = entry.calls;
