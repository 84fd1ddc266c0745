// Writes wasm/inline.mjs and wasm/inline.cjs, the two modules as base64, for
// the entry points that carry the module with them (Node's and
// fenwrack/inline).  The WebAssembly build runs it after each module is
// linked; node scripts/inline.mjs runs it by hand.
import { readFileSync, writeFileSync } from 'node:fs';

const wasm = new URL('../wasm/', import.meta.url);
const base64 = (name) => readFileSync(new URL(name, wasm)).toString('base64');
const simd = base64('fenwrack-simd.wasm');
const scalar = base64('fenwrack.wasm');
const note = '// Made by scripts/inline.mjs from fenwrack-simd.wasm and fenwrack.wasm when they were built.\n';
writeFileSync(new URL('inline.mjs', wasm),
    `${note}export const simdModule = '${simd}';\nexport const scalarModule = '${scalar}';\n`);
writeFileSync(new URL('inline.cjs', wasm),
    `'use strict';\n${note}exports.simdModule = '${simd}';\nexports.scalarModule = '${scalar}';\n`);
