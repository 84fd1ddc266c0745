// Strings in and out, through both files: seeded strings of markup,
// references and characters of every plane, lone surrogates among them,
// whole and fed in pieces cut anywhere (between the halves of a pair too),
// against the native library's text of their UTF-8; and the module's two
// transcoders alone against TextEncoder and TextDecoder, on well-formed and
// ill-formed input, whole and as the end of a piece.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import {
    chunkedConvert, inTurn, missing, nativeConvert, packageDir, randomSource, scalarModule, simdModule,
} from './helpers.mjs';

const skip = missing(chunkedConvert, 'the native test program chunked_convert') ?? false;
const files = [['simd file', simdModule], ['scalar file', scalarModule]];

// Characters by where they fall: ASCII, the rest of Latin-1, two-byte and
// three-byte UTF-8, the surrogates' neighbours, and planes 1 to 16.
const ranges = [[0x20, 0x7e], [0x80, 0xff], [0x100, 0x7ff], [0x800, 0xd7ff], [0xe000, 0xfffd], [0xfffe, 0xffff],
    ...Array.from({ length: 16 }, (_, k) => [(k + 1) << 16, ((k + 1) << 16) + 0xffff])];
const markup = ['<p>', '</p>', '<b class="x">', '<br>', '<script>if (a<b) x()</script>', '<!-- c -->', '&amp;', '&eacute;',
    '&nGt;', '&fjlig;', '&#x1F600;', '&#xD800;', '&#65;', '&unknown;', '&amp', '&', '<', '>', '\n', ' '];

function randomString(random, length, mix) {
    let text = '';
    while (text.length < length) {
        const pick = random();
        if (pick < 0.15) {
            text += markup[Math.floor(random() * markup.length)];
        } else if (pick < 0.2 && mix.surrogates) {
            // A lone half, high or low.
            text += String.fromCharCode((random() < 0.5 ? 0xd800 : 0xdc00) + Math.floor(random() * 0x400));
        } else {
            const [low, high] = pick < 0.6 ? ranges[0] : mix.ranges[Math.floor(random() * mix.ranges.length)];
            text += String.fromCodePoint(low + Math.floor(random() * (high - low + 1)));
        }
    }
    return text;
}

// The strings: short ones of every mix, pieces-long ones past the 64 KiB
// that the text is made of at a time, and one past the string window.
function strings() {
    const random = randomSource(0x5715);
    const made = [];
    for (let k = 0; k < 300; k++) {
        const mix = { surrogates: k % 3 === 0, ranges: ranges.filter((_, r) => (k >> (r % 8)) & 1 || r === k % ranges.length) };
        made.push(randomString(random, Math.floor(random() * (k % 10 === 0 ? 3000 : 120)), mix));
    }
    for (const length of [70000, 200000])
        made.push(randomString(random, length, { surrogates: true, ranges }));
    made.push('\u00e9' + 'x'.repeat(simdModule.info().stringWindow) + '&eacute;\ud83d\ude00<b>\u4e2d</b>');
    return made;
}

test('strings of every plane, lone surrogates too, whole and in pieces, against the native library', { skip, timeout: 300000 }, async () => {
    const texts = strings();
    const expected = await inTurn(texts.map((text) => async () => {
        const out = {};
        for (const readerText of [false, true])
            out[readerText] = new TextDecoder().decode(await nativeConvert(new TextEncoder().encode(text), { mode: 'utf8', readerText }));
        return out;
    }));
    const random = randomSource(7);
    texts.forEach((text, i) => {
        for (const readerText of [false, true]) {
            const wanted = expected[i][readerText];
            for (const [name, api] of files) {
                const what = `${name}, string ${i} (${text.length} units)${readerText ? ', reader text' : ''}`;
                const whole = api.convert(text, { readerText });
                if (whole !== wanted) assert.fail(`${what}, whole: ${whereDiffers(whole, wanted)}`);
                if (text.length > 300000) continue;
                const converter = api.createConverter({ readerText });
                let fed = '';
                for (let at = 0; at < text.length; ) {
                    const n = 1 + Math.floor(random() * (random() < 0.9 ? 40 : 70000));
                    fed += converter.feed(text.slice(at, at + n));
                    at += n;
                }
                fed += converter.finish();
                if (fed !== wanted) assert.fail(`${what}, in pieces: ${whereDiffers(fed, wanted)}`);
            }
        }
    });
});

function whereDiffers(got, wanted) {
    let at = 0;
    while (at < got.length && got[at] === wanted[at]) at++;
    return `${got.length} units against ${wanted.length}, first difference at ${at}: ` +
        `${JSON.stringify(got.slice(at - 10, at + 10))} against ${JSON.stringify(wanted.slice(at - 10, at + 10))}`;
}

// The transcoders as the package calls them, on a module instance of its own.
function transcoders(file) {
    const { exports: calls } = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(path.join(packageDir, 'wasm', file))), {});
    calls.fenwrack_wasm_start();
    const heap = (calls.fenwrack_wasm_heap() + 63) & ~63;
    calls.memory.grow(64);
    const memory = new Uint8Array(calls.memory.buffer);
    const buffer = Buffer.from(calls.memory.buffer);
    const decoded = new Uint32Array(calls.memory.buffer, calls.fenwrack_wasm_decoded(), 2);
    const input = heap + 64;
    const output = heap + (1 << 21);
    return {
        encode(text) {
            buffer.write(text, input, 'utf16le');
            const n = calls.fenwrack_wasm_utf16_to_utf8(input, text.length, output);
            return memory.slice(output, output + n);
        },
        // The string of bytes, and how many it read.
        decode(bytes, final) {
            memory.set(bytes, input);
            const count = calls.fenwrack_wasm_utf8_to_js(input, bytes.length, output, final ? 1 : 0);
            const [read, form] = decoded;
            const text = form === 0 ? buffer.latin1Slice(input, input + read)
                : form === 1 ? buffer.latin1Slice(output, output + count) : buffer.ucs2Slice(output, output + 2 * count);
            return { text, read };
        },
    };
}

test('the transcoders: UTF-16 to UTF-8 as TextEncoder, UTF-8 to a string as TextDecoder, ill-formed input too', () => {
    const wellFormed = [[0x41], [0xc3, 0xa9], [0xc2, 0x80], [0xdf, 0xbf], [0xe2, 0x82, 0xac], [0xe0, 0xa0, 0x80],
        [0xed, 0x9f, 0xbf], [0xee, 0x80, 0x80], [0xef, 0xbf, 0xbf], [0xf0, 0x90, 0x80, 0x80], [0xf0, 0x9f, 0x98, 0x80],
        [0xf4, 0x8f, 0xbf, 0xbf]];
    const illFormed = [[0x80], [0xbf], [0xc0, 0x80], [0xc1, 0xbf], [0xc2], [0xe0, 0x80, 0x80], [0xe0, 0x9f, 0xbf],
        [0xed, 0xa0, 0x80], [0xed, 0xbf, 0xbf], [0xe2, 0x82], [0xf0, 0x80, 0x80, 0x80], [0xf0, 0x9f, 0x98],
        [0xf4, 0x90, 0x80, 0x80], [0xf5, 0x80], [0xf8], [0xfe], [0xff], [0xc3, 0xc3]];
    const random = randomSource(0xdec0de);
    const decoder = new TextDecoder();
    for (const file of ['fenwrack-simd.wasm', 'fenwrack.wasm']) {
        const t = transcoders(file);
        for (let k = 0; k < 6000; k++) {
            // A third of the texts of one- and two-byte characters alone
            // but a euro sign first, which makes them two-byte units.
            const twoBytes = k % 3 === 1;
            const parts = twoBytes ? [0xe2, 0x82, 0xac] : [];
            const chars = twoBytes ? wellFormed.slice(0, 4) : wellFormed;
            const length = Math.floor(random() * (k % 50 === 0 ? 2000 : 80));
            const illRate = k % 2 === 0 ? 0 : random() * (twoBytes ? 0.05 : 0.3);
            const asciiRate = random();
            while (parts.length < length) {
                if (random() < illRate) parts.push(...illFormed[Math.floor(random() * illFormed.length)]);
                else if (random() < asciiRate) parts.push(0x20 + Math.floor(random() * 0x5f));
                else parts.push(...chars[Math.floor(random() * chars.length)]);
            }
            const bytes = new Uint8Array(parts);
            const wanted = decoder.decode(bytes);
            const whole = t.decode(bytes, true);
            assert.equal(whole.text, wanted, `${file}: decoding ${Buffer.from(bytes).toString('hex')}`);
            assert.equal(whole.read, bytes.length);
            // As the end of a piece: what it leaves is a character's start that more bytes could finish.
            const piece = t.decode(bytes, false);
            assert.ok(bytes.length - piece.read <= 3, `${file}: left ${bytes.length - piece.read} bytes`);
            assert.equal(piece.text + decoder.decode(bytes.subarray(piece.read)), wanted, `${file}: a piece, ${Buffer.from(bytes).toString('hex')}`);
            // And back: the decoded text (with a lone half added) encoded as TextEncoder does.
            const text = wanted + String.fromCharCode(0xd800 + Math.floor(random() * 0x800));
            assert.deepEqual(t.encode(text), new TextEncoder().encode(text), `${file}: encoding ${JSON.stringify(text)}`);
        }
    }
});
