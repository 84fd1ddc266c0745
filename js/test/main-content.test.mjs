// Main content from the main content module: the text of the test pages of
// tests/main_content/ exactly as the native library gives it (kept there),
// from bytes, Buffers and strings, through Node's ESM and CommonJS entries,
// which load wasm/fenwrack-main.wasm on the first call that asks for it;
// the options it refuses; and the base modules without it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';

import * as fenwrack from '../lib/node.mjs';

const require = createRequire(import.meta.url);
const common = require('../lib/node.cjs');
const pages = new URL('../../tests/main_content/', import.meta.url);
const names = ['0488', '0541', '2864', '2911', '4169'];

test('the test pages: the native text, from every kind of input and both entries', () => {
    for (const name of names) {
        const page = readFileSync(new URL(`${name}.html`, pages));
        const want = readFileSync(new URL(`${name}.txt`, pages));
        const bytes = new Uint8Array(page);
        assert.deepEqual(fenwrack.convert(bytes, { mainContent: true }), new Uint8Array(want), name);
        assert.ok(Buffer.isBuffer(fenwrack.convert(page, { mainContent: true })), `${name}: a Buffer for a Buffer`);
        assert.equal(fenwrack.convert(page.toString('utf8'), { mainContent: true }), want.toString('utf8'), name);
        assert.deepEqual(common.convert(bytes, { mainContent: true, mode: 'utf8' }), new Uint8Array(want), name);
    }
    assert.equal(fenwrack.convert('', { mainContent: true }), '');
});

test('main content takes no other mode, no reader text and no streams', () => {
    const page = '<p>text</p>';
    assert.throws(() => fenwrack.convert(page, { mainContent: true, readerText: true }), RangeError);
    assert.throws(() => fenwrack.convert(new Uint8Array(4), { mainContent: true, mode: 'ansi' }), RangeError);
    assert.throws(() => fenwrack.convert(page, { mainContent: 1 }), TypeError);
    assert.throws(() => fenwrack.createConverter({ mainContent: true }), TypeError);
    assert.throws(() => fenwrack.convertInto(new Uint8Array(4), new Uint8Array(1024), { mainContent: true }), TypeError);
    assert.equal(fenwrack.convert(page, { mainContent: false }), 'text');
});

test('the base modules have no main content; the main content module has the rest too', async () => {
    for (const file of ['fenwrack.wasm', 'fenwrack-simd.wasm']) {
        const module = new WebAssembly.Module(readFileSync(new URL(`../wasm/${file}`, import.meta.url)));
        const exports = WebAssembly.Module.exports(module).map((e) => e.name);
        assert.ok(!exports.includes('fenwrack_main_content'), file);
    }
    const main = fenwrack.load(readFileSync(new URL('../wasm/fenwrack-main.wasm', import.meta.url)));
    assert.equal(main.convert('<p>Caf&eacute;</p>'), 'Café');
    assert.equal(main.mainContent(readFileSync(new URL('0488.html', pages)).toString()),
        readFileSync(new URL('0488.txt', pages), 'utf8'));
});
