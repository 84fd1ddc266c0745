// Main content from main content's module, against the native command
// (fenwrack --main) on the test pages of tests/main_content/: from bytes,
// Buffers and strings, through Node's ESM and CommonJS entries (which read
// wasm/fenwrack-main.wasm on the first call that asks for it) and
// fenwrack/inline-main's (which carry it); how init loads it in the entries
// that must be asked (the browser's, fenwrack/inline); the options it
// refuses; and the base modules without it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import * as fenwrack from '../lib/node.mjs';
import * as inlineMain from '../lib/node-main.mjs';
import * as browserInlineMain from '../lib/inline-main.mjs';
import * as inline from '../lib/inline.mjs';
import * as browser from '../lib/browser.mjs';
import { chunkedConvert, missing } from './helpers.mjs';

const require = createRequire(import.meta.url);
const common = require('../lib/node.cjs');
const commonInlineMain = require('../lib/node-main.cjs');
const pages = new URL('../../tests/main_content/', import.meta.url);
const names = ['0488', '0541', '2864', '2911', '4169'];
const nativeTool = process.env.FENWRACK_TOOL ?? path.join(path.dirname(path.dirname(chunkedConvert)), 'fenwrack');
const skip = missing(nativeTool, 'the native command') ?? false;
const wasmFile = (name) => readFileSync(new URL(`../wasm/${name}`, import.meta.url));

function nativeMain(page) {
    return new Uint8Array(execFileSync(nativeTool, ['--main'], { input: page }));
}

test('the test pages: the native text, from every kind of input and every entry that carries or reads the module', { skip }, () => {
    for (const name of names) {
        const page = readFileSync(new URL(`${name}.html`, pages));
        const want = nativeMain(page);
        const text = Buffer.from(want).toString('utf8');
        const bytes = new Uint8Array(page);
        assert.deepEqual(fenwrack.convert(bytes, { mainContent: true }), want, name);
        assert.ok(Buffer.isBuffer(fenwrack.convert(page, { mainContent: true })), `${name}: a Buffer for a Buffer`);
        assert.equal(fenwrack.convert(page.toString('utf8'), { mainContent: true }), text, name);
        assert.deepEqual(common.convert(bytes, { mainContent: true, mode: 'utf8' }), want, `${name}, CommonJS`);
        assert.equal(inlineMain.convert(page.toString('utf8'), { mainContent: true }), text, `${name}, inline-main`);
        assert.deepEqual(commonInlineMain.convert(bytes, { mainContent: true }), want, `${name}, inline-main, CommonJS`);
        assert.equal(browserInlineMain.convert(page.toString('utf8'), { mainContent: true }), text, `${name}, inline-main for bundles`);
    }
    assert.equal(fenwrack.convert('', { mainContent: true }), '');
});

test('entries that load main content when asked: the message before, init and initSync after', async () => {
    const page = readFileSync(new URL('0541.html', pages), 'utf8');
    const want = fenwrack.convert(page, { mainContent: true });
    // The browser entry, given its modules as bytes (Node's fetch reads no file: URLs).
    await browser.init({ module: wasmFile('fenwrack-simd.wasm') });
    assert.equal(browser.convert('<b>x</b>'), 'x');
    assert.throws(() => browser.convert(page, { mainContent: true }), /not loaded: `await init\(\{ mainContent: true \}\)` first/);
    await browser.init({ mainContent: wasmFile('fenwrack-main.wasm') });
    assert.equal(browser.convert(page, { mainContent: true }), want);
    assert.equal(browser.info().simd, true, 'the base module stays the one for every other call');
    // fenwrack/inline has no main content module of its own: it says where one is.
    assert.throws(() => inline.convert(page, { mainContent: true }), /import from 'fenwrack\/inline-main'/);
    await assert.rejects(inline.init({ mainContent: true }), /import from 'fenwrack\/inline-main'/);
    inline.initSync({ mainContent: new WebAssembly.Module(wasmFile('fenwrack-main.wasm')) });
    assert.equal(inline.convert(page, { mainContent: true }), want);
    // Node's own, loaded ahead of the first call.
    await fenwrack.init({ mainContent: true });
    fenwrack.initSync({ mainContent: true });
    // What init refuses.
    await assert.rejects(browser.init({ mainContent: true, readerText: true }), /init: unknown option "readerText": the options are module and mainContent/);
    assert.throws(() => fenwrack.initSync({ modules: 1 }), TypeError);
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

test('the base modules have no main content; the main content module has the rest too', { skip }, () => {
    for (const file of ['fenwrack.wasm', 'fenwrack-simd.wasm']) {
        const module = new WebAssembly.Module(wasmFile(file));
        const exports = WebAssembly.Module.exports(module).map((e) => e.name);
        assert.ok(!exports.includes('fenwrack_main_content'), file);
    }
    const main = fenwrack.load(wasmFile('fenwrack-main.wasm'));
    assert.equal(main.convert('<p>Caf&eacute;</p>'), 'Café');
    const page = readFileSync(new URL('0488.html', pages));
    assert.equal(main.mainContent(page.toString()), Buffer.from(nativeMain(page)).toString('utf8'));
});
