// The package in bundles made by bundlers that do not copy assets (esbuild,
// Rollup): the module inlined (wasm/inline.mjs, base64), loaded by
// `await init()` as the browser entry's file is, so that the same code runs
// whichever bundler resolved the package.
import { scalarModule, simdModule } from '../wasm/inline.mjs';
import { inlinedEntry } from './core.mjs';

const entry = inlinedEntry(simdModule, scalarModule, false);

export const { init, initSync } = entry;
export const { convert, convertInto, createConverter, createTransformStream, bound, info } = entry.calls;
