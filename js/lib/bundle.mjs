// The package in bundles for browsers but webpack's (esbuild, Rollup, Vite,
// Parcel: not all of them copy the files named by `new URL(...,
// import.meta.url)`, and they cannot be told apart by the conditions of the
// package's exports): both modules inlined (wasm/inline.mjs, base64), loaded
// by `await init()` as the browser entry's file is, so that the same code
// runs whichever bundler resolved the package.  Main content's module is not
// inlined here, where every bundle would carry it: fenwrack/inline-main has it.
import { scalarModule, simdModule } from '../wasm/inline.mjs';
import { inlinedBytes, inlinedWithoutMainContent, makeEntry } from './core.mjs';

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), noMainContent: inlinedWithoutMainContent });

export const { init, initSync } = entry;
export const { convert, convertInto, createConverter, createTransformStream, bound, info } = entry.calls;
