// Writes wasm/inline.mjs and wasm/inline.cjs, the two base modules as
// base64, for the entry points that carry the module with them (Node's,
// the bundles' and fenwrack/inline), and wasm/inline-main.mjs and .cjs, main
// content's module, for fenwrack/inline-main.  The WebAssembly build runs it
// once the modules are linked; node scripts/inline.mjs runs it by hand.
import { readFileSync, writeFileSync } from 'node:fs';

const wasm = new URL('../wasm/', import.meta.url);
const base64 = (name) => readFileSync(new URL(name, wasm)).toString('base64');

function write(name, from, constants) {
    const note = `// Made by scripts/inline.mjs from ${from} when they were built.\n`;
    const entries = Object.entries(constants);
    writeFileSync(new URL(`${name}.mjs`, wasm),
        note + entries.map(([key, value]) => `export const ${key} = '${value}';\n`).join(''));
    writeFileSync(new URL(`${name}.cjs`, wasm),
        `'use strict';\n${note}` + entries.map(([key, value]) => `exports.${key} = '${value}';\n`).join(''));
}

write('inline', 'fenwrack-simd.wasm and fenwrack.wasm', { simdModule: base64('fenwrack-simd.wasm'), scalarModule: base64('fenwrack.wasm') });
write('inline-main', 'fenwrack-main.wasm', { mainModule: base64('fenwrack-main.wasm') });
