// The package in bundles for browsers but webpack's (esbuild, Rollup, Vite,
// Parcel: not all of them copy the files named by `new URL(...,
// import.meta.url)`, and they cannot be told apart by the conditions of the
// package's exports): both modules inlined (wasm/inline.mjs, base64), loaded
// by `await init()` as the browser entry's file is, so that the same code
// runs whichever bundler resolved the package.
import { scalarModule, simdModule } from '../wasm/inline.mjs';
import { inlinedEntry } from './core.mjs';

const entry = inlinedEntry(simdModule, scalarModule, false);

export const { init, initSync } = entry;
export const { convert, convertInto, createConverter, createTransformStream, bound, info } = entry.calls;
