// The calls themselves: bad arguments and the errors they get, the output
// buffer's bound, converters open side by side, strings cut inside a
// surrogate pair, inputs longer than the window, Buffers back for Buffers,
// each entry point's init and initSync, the choice of file, and the modules'
// shape (their exports, no imports).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import * as fenwrack from '../lib/node.mjs';
import * as browserEntry from '../lib/browser.mjs';
import * as bundleEntry from '../lib/bundle.mjs';
import * as inlineEntry from '../lib/inline.mjs';
import { moduleFileName } from '../lib/core.mjs';
import {
    assertSameBytes, chunkedConvert, concat, missing, nativeConvert, packageDir, randomPieces, randomSource,
} from './helpers.mjs';

const bytes = (text) => new TextEncoder().encode(text);

// A Uint8Array whose buffer was sent elsewhere.
function detached() {
    const view = new Uint8Array(64);
    structuredClone(view.buffer, { transfer: [view.buffer] });
    return view;
}
const page = bytes('<p>Caf&eacute; &amp; AT&T<br>\n&nGt;&#x1F600;</p><script>x</script>');

test('bad arguments get TypeError or RangeError, and change nothing', () => {
    const output = new Uint8Array(fenwrack.bound(page.length));
    const cases = [
        [() => fenwrack.convert(42), TypeError, /input must be a Uint8Array or a string, not number/],
        [() => fenwrack.convert(null), TypeError, /not null/],
        [() => fenwrack.convert(page.buffer), TypeError, /not ArrayBuffer/],
        [() => fenwrack.convert(new Uint16Array(4)), TypeError, /not Uint16Array/],
        [() => fenwrack.convert([60, 62]), TypeError, /not Array/],
        [() => fenwrack.convert(page, { mode: 'latin1' }), RangeError, /unknown mode "latin1": use "ascii", "ansi" or "utf8"/],
        [() => fenwrack.convert(page, { mode: 'UTF8' }), RangeError, /unknown mode/],
        [() => fenwrack.convert(page, { mode: 2 }), TypeError, /mode must be a string/],
        [() => fenwrack.convert(page, 'utf8'), TypeError, /options must be an object, not string/],
        [() => fenwrack.convert(page, null), TypeError, /options must be an object, not null/],
        [() => fenwrack.convert(page, { readerText: 1 }), TypeError, /readerText must be true or false/],
        [() => fenwrack.convert(page, { chunkPath: 'avx2' }), RangeError, /no chunk path "avx2"/],
        [() => fenwrack.convert('<b>x</b>', { mode: 'ansi' }), TypeError, /a string converts in UTF-8 mode only/],
        [() => fenwrack.convertInto(page, new Uint8Array(fenwrack.bound(page.length) - 1)), RangeError,
            /output holds \d+ bytes; \d+ bytes of input need bound/],
        [() => fenwrack.convertInto(page, output.buffer), TypeError, /output must be a Uint8Array, not ArrayBuffer/],
        [() => fenwrack.convertInto(page, output, { mode: 'x' }), RangeError, /unknown mode/],
        [() => fenwrack.createConverter({ mode: 'ascii ' }), RangeError, /unknown mode/],
        [() => fenwrack.createConverter({ mode: 'ansi' }).feed('x'), TypeError, /UTF-8 mode only/],
        [() => fenwrack.createConverter().feed(), TypeError, /not undefined/],
        [() => fenwrack.createTransformStream({ mode: 'x' }), RangeError, /unknown mode/],
        [() => fenwrack.createNodeTransform({ mode: 'x' }), RangeError, /unknown mode/],
        [() => fenwrack.bound(-1), RangeError, /whole number/],
        [() => fenwrack.bound(1.5), RangeError, /whole number/],
        [() => fenwrack.convert(page, { readertext: true }), TypeError,
            /unknown option "readertext": the options are mode and readerText/],
        [() => fenwrack.convert('x', { mode: 'utf8', Mode: 'ansi' }), TypeError, /unknown option "Mode"/],
        [() => fenwrack.createConverter({ reader: true }), TypeError, /unknown option "reader"/],
        [() => fenwrack.createTransformStream({ readerText: true, main: 1 }), TypeError, /unknown option "main"/],
        [() => fenwrack.convert(detached()), TypeError, /the input's ArrayBuffer is detached/],
        [() => fenwrack.convertInto(page, detached()), TypeError, /the output's ArrayBuffer is detached/],
        [() => fenwrack.convertInto(detached(), output), TypeError, /the input's ArrayBuffer is detached/],
        [() => fenwrack.createConverter().feed(detached()), TypeError, /the input's ArrayBuffer is detached/],
    ];
    for (const [call, type, message] of cases) {
        output.fill(7);
        assert.throws(call, (error) => error instanceof type && message.test(error.message), String(call));
        assert.ok(output.every((b) => b === 7), `output changed by ${call}`);
    }
});

test('a converter after finish, and one fed both kinds, refuses', () => {
    const done = fenwrack.createConverter();
    done.finish();
    assert.throws(() => done.feed(page), /the converter was finished/);
    assert.throws(() => done.finish(), /the converter was finished/);
    const mixed = fenwrack.createConverter();
    const first = mixed.feed('a&amp');
    assert.throws(() => mixed.feed(page), (e) => e instanceof TypeError && /fed strings, not a Uint8Array/.test(e.message));
    assert.equal(first + mixed.finish(), 'a&amp');
});

test('convertInto writes into a buffer of exactly the bound, and past nothing', () => {
    for (const mode of ['ascii', 'ansi', 'utf8']) {
        const expected = fenwrack.convert(page, { mode });
        const room = fenwrack.bound(page.length);
        const output = new Uint8Array(room + 16).fill(0xee);
        const n = fenwrack.convertInto(page, output.subarray(0, room), { mode });
        assertSameBytes(output.subarray(0, n), expected, mode);
        assert.ok(output.subarray(room).every((b) => b === 0xee), 'wrote past the bound');
    }
    const n = fenwrack.convertInto('caf&eacute;', new Uint8Array(fenwrack.bound(11)));
    assert.equal(n, 5);
});

test('bound is n + n/5 + 255, past 32-bit sizes too', () => {
    for (const n of [0, 1, 4, 5, 1000, 1 << 20, 2 ** 31])
        assert.equal(fenwrack.bound(n), n + Math.floor(n / 5) + 255, `bound(${n})`);
    assert.equal(fenwrack.bound(2 ** 40), 2 ** 40 + Math.floor(2 ** 40 / 5) + 255);
});

test('strings: a BOM stays, a surrogate pair cut between feeds stays whole, a lone half is U+FFFD', () => {
    assert.equal(fenwrack.convert('\ufeff<b>&eacute;</b>'), '\ufeff\u00e9');
    const converter = fenwrack.createConverter();
    const pieces = ['a\ud83d', '\ude00&am', 'p;\ud83d'];
    assert.equal(pieces.map((p) => converter.feed(p)).join('') + converter.finish(), 'a\u{1f600}&\ufffd');
    assert.equal(fenwrack.convert('x\udc00y'), 'x\ufffdy');
});

test('converters open side by side keep their own states', () => {
    const random = randomSource(3);
    const modes = ['ascii', 'ansi', 'utf8'];
    const inputs = Array.from({ length: 30 }, (_, k) => bytes(`${'&eacute;<b>x</b>&nGt;&#233;'.repeat(k + 1)}&am`));
    const open = inputs.map((input, k) => ({
        converter: fenwrack.createConverter({ mode: modes[k % 3], readerText: k % 2 === 0 }),
        pieces: randomPieces(input, random),
        out: [],
        expected: fenwrack.convert(input, { mode: modes[k % 3], readerText: k % 2 === 0 }),
    }));
    // Round robin: each converter's next piece in turn.
    for (let busy = true; busy; ) {
        busy = false;
        for (const c of open) {
            if (c.pieces.length === 0) continue;
            c.out.push(c.converter.feed(c.pieces.shift()));
            busy = true;
        }
    }
    open.forEach((c, k) => assertSameBytes(concat([...c.out, c.converter.finish()]), c.expected, `converter ${k}`));
});

test('inputs longer than the window: the native text; bytes leave the memory as it was', { skip: missing(chunkedConvert, 'chunked_convert') ?? false }, async () => {
    const { window } = fenwrack.info();
    const unit = bytes('<p class="a">Caf&eacute; &amp; more &nGt;</p>\n<script>if (a<b) x();</script>&#x1F600;&am');
    const repeats = Math.ceil((2.5 * window) / unit.length);
    const input = new Uint8Array(repeats * unit.length);
    for (let k = 0; k < repeats; k++) input.set(unit, k * unit.length);
    for (const readerText of [false, true]) {
        const options = { mode: 'utf8', readerText };
        const expected = await nativeConvert(input, options);
        const { memoryBytes } = fenwrack.info();
        assertSameBytes(fenwrack.convert(input, options), expected, 'convert');
        assert.equal(fenwrack.info().memoryBytes, memoryBytes, 'bytes grew the memory');
        const output = new Uint8Array(fenwrack.bound(input.length));
        assertSameBytes(output.subarray(0, fenwrack.convertInto(input, output, options)), expected, 'convertInto');
        // The same memory holding input and output: the input is read first.
        const shared = new Uint8Array(input.length + fenwrack.bound(input.length));
        shared.set(input);
        const n = fenwrack.convertInto(shared.subarray(0, input.length), shared, options);
        assertSameBytes(shared.subarray(0, n), expected, 'convertInto over its own input');
        const text = new TextDecoder().decode(input);
        assert.equal(fenwrack.convert(text, options), new TextDecoder().decode(expected), 'a long string');
    }
});

test('a Buffer gives a Buffer, a Uint8Array a Uint8Array, in every call that gives bytes', () => {
    const asBuffer = Buffer.from(page);
    const fromBuffer = fenwrack.convert(asBuffer, { mode: 'ansi' });
    assert.ok(Buffer.isBuffer(fromBuffer), 'convert(Buffer)');
    assertSameBytes(fromBuffer, fenwrack.convert(page, { mode: 'ansi' }), 'the same bytes');
    assert.ok(!Buffer.isBuffer(fenwrack.convert(page)), 'convert(Uint8Array)');
    const converter = fenwrack.createConverter();
    const pieces = [converter.feed(asBuffer.subarray(0, 9)), converter.feed(asBuffer.subarray(9)), converter.finish()];
    assert.ok(pieces.every((piece) => Buffer.isBuffer(piece)), 'a converter fed Buffers');
    assertSameBytes(concat(pieces), fenwrack.convert(page), 'their bytes');
    const plain = fenwrack.createConverter();
    assert.ok([plain.feed(page), plain.finish()].every((piece) => !Buffer.isBuffer(piece)), 'a converter fed Uint8Arrays');
    // Longer than the window: pieces joined into one Buffer.
    const long = Buffer.alloc(fenwrack.info().window * 2 + 3, 'a&amp;');
    const text = fenwrack.convert(long);
    assert.ok(Buffer.isBuffer(text));
    assert.equal(text.length, fenwrack.convert(new Uint8Array(long)).length);
});

test('init and initSync: Node, fenwrack/browser, fenwrack/inline and the bundles\' entry', async () => {
    const simdBytes = readFileSync(path.join(packageDir, 'wasm', 'fenwrack-simd.wasm'));
    const scalarBytes = readFileSync(path.join(packageDir, 'wasm', 'fenwrack.wasm'));
    const wanted = fenwrack.convert('<b>caf&eacute;</b> &nGt;');
    // The browser entry and the bundles' one wait for init; the inline one is ready at import.
    assert.throws(() => browserEntry.convert('x'), /call `await init\(\)`/);
    assert.throws(() => bundleEntry.convert('x'), /call `await init\(\)`/);
    assert.equal(inlineEntry.convert('<b>caf&eacute;</b> &nGt;'), wanted);
    assert.throws(() => browserEntry.initSync(), TypeError);
    browserEntry.initSync(scalarBytes);
    assert.equal(browserEntry.info().simd, false);
    assert.equal(browserEntry.convert('<b>caf&eacute;</b> &nGt;'), wanted);
    browserEntry.initSync(new WebAssembly.Module(simdBytes));
    assert.equal(browserEntry.info().simd, true);
    await bundleEntry.init();
    assert.equal(bundleEntry.info().simd, true);
    assert.equal(bundleEntry.convert('<b>caf&eacute;</b> &nGt;'), wanted);
    inlineEntry.initSync(scalarBytes);
    assert.equal(inlineEntry.info().simd, false);
    await inlineEntry.init(new Response(simdBytes, { headers: { 'Content-Type': 'application/wasm' } }));
    assert.equal(inlineEntry.info().simd, true);
    await assert.rejects(inlineEntry.init(new Response('no', { status: 404, statusText: 'Not Found' })), /failed: 404 Not Found/);
    // Node: the package's calls move to the module given, and back.
    fenwrack.initSync(scalarBytes);
    assert.equal(fenwrack.info().simd, false);
    assert.equal(fenwrack.convert('<b>caf&eacute;</b> &nGt;'), wanted);
    await fenwrack.init(simdBytes);
    assert.equal(fenwrack.info().simd, true);
    fenwrack.initSync();
    assert.equal(fenwrack.info().simd, true);
});

test('the module file: SIMD128 where the engine validates it, else the scalar one', () => {
    assert.equal(moduleFileName(), 'fenwrack-simd.wasm', 'Node 20 has SIMD128');
    assert.equal(fenwrack.info().simd, true);
    const validate = WebAssembly.validate;
    try {
        WebAssembly.validate = () => false;
        assert.equal(moduleFileName(), 'fenwrack.wasm');
    } finally {
        WebAssembly.validate = validate;
    }
});

test('both files export the calls and their memory and import nothing', () => {
    const wanted = ['memory', 'fenwrack_init', 'fenwrack_bound', 'fenwrack_feed', 'fenwrack_finish', 'fenwrack_convert',
        'fenwrack_version', 'fenwrack_state_size', 'fenwrack_wasm_state', 'fenwrack_wasm_input', 'fenwrack_wasm_window',
        'fenwrack_wasm_output', 'fenwrack_wasm_chunk_path_name', 'fenwrack_wasm_use_chunk_path', 'fenwrack_wasm_start',
        'fenwrack_wasm_heap', 'fenwrack_wasm_utf16_to_utf8', 'fenwrack_wasm_utf8_to_js', 'fenwrack_wasm_decoded',
        'fenwrack_wasm_copyright'];
    for (const file of ['fenwrack.wasm', 'fenwrack-simd.wasm']) {
        const module = new WebAssembly.Module(readFileSync(path.join(packageDir, 'wasm', file)));
        assert.deepEqual(WebAssembly.Module.imports(module), [], file);
        assert.deepEqual(WebAssembly.Module.exports(module).map((e) => e.name).sort(), wanted.sort(), file);
    }
    const info = fenwrack.info();
    assert.equal(info.version, '2.01');
    assert.deepEqual(info.chunkPaths, ['none', 'simd128']);
});

test('the CommonJS files are made from the ESM ones', () => {
    execFileSync(process.execPath, [path.join(packageDir, 'scripts', 'generate.mjs'), '--check'], { stdio: 'inherit' });
});
