// The fuzzer's kept corpus (fuzz/corpus) replayed through the modules, as
// fuzz/fenwrack_fuzz.cpp reads each input: the first byte picks the mode and
// reader text, the next two the piece sizes, and the rest is the page.  Every
// row of both files must give the native library's text, whole, one byte at
// a time and in the input's own pieces, within the library's bound.
import { test } from 'node:test';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

import {
    assertSameBytes, chunkedConvert, concat, everyRow, inTurn, missing, nativeConvert, projectDir, scalarModule,
    simdModule,
} from './helpers.mjs';

const corpus = path.join(projectDir, 'fuzz', 'corpus');
const skip = missing(chunkedConvert, 'the native test program chunked_convert') ?? missing(corpus, 'the fuzz corpus') ?? false;
const headerSize = 3;

// As fenwrack_fuzz.cpp: bit 0 ANSI or ASCII, bit 4 UTF-8 instead, bit 6
// reader text; two piece sizes used in turn.
function decodeHeader(data) {
    const mode = data[0] & 0x10 ? 'utf8' : data[0] & 1 ? 'ansi' : 'ascii';
    return {
        mode: { mode, readerText: (data[0] & 0x40) !== 0 },
        pieceSizes: [(data[1] % 97) + 1, data[2] * (data[0] & 2 ? 37 : 1) + 1],
    };
}

function feedInPieces(api, options, page, sizes) {
    const converter = api.createConverter(options);
    const out = [];
    for (let at = 0, k = 0; at < page.length; k++) {
        const n = Math.min(sizes[k % sizes.length], page.length - at);
        const text = converter.feed(page.subarray(at, at + n));
        if (text.length > api.bound(n)) throw new Error(`a feed of ${n} bytes gave ${text.length}, past bound(${n})`);
        out.push(text);
        at += n;
    }
    out.push(converter.finish());
    return concat(out);
}

test('the kept fuzz corpus through every row of both files', { skip }, async () => {
    const inputs = readdirSync(corpus).sort().map((name) => ({ name, data: new Uint8Array(readFileSync(path.join(corpus, name))) }))
        .filter(({ data }) => data.length >= headerSize);
    if (inputs.length < 100) throw new Error(`only ${inputs.length} inputs in ${corpus}`);
    const expected = await inTurn(inputs.map(({ data }) => () => {
        const { mode } = decodeHeader(data);
        return nativeConvert(data.subarray(headerSize), mode);
    }));
    inputs.forEach(({ name, data }, i) => {
        const { mode, pieceSizes } = decodeHeader(data);
        const page = data.subarray(headerSize);
        const growth = Math.floor(page.length / 5);
        const longest = mode.mode === 'utf8' ? page.length + growth : page.length;
        if (expected[i].length > longest) throw new Error(`${name}: the native text is longer than the library allows`);
        // fenwrack_convert, one call on the best row.
        assertSameBytes(simdModule.convert(page, mode), expected[i], `${name}, simd file, at once`);
        assertSameBytes(scalarModule.convert(page, mode), expected[i], `${name}, scalar file, at once`);
        for (const [row, api, chunkPath] of everyRow) {
            const options = { ...mode, chunkPath };
            const what = `${name}, ${row}`;
            assertSameBytes(api.convert(page, options), expected[i], `${what}, whole`);
            assertSameBytes(feedInPieces(api, options, page, [1]), expected[i], `${what}, one byte at a time`);
            assertSameBytes(feedInPieces(api, options, page, pieceSizes), expected[i], `${what}, pieces ${pieceSizes}`);
        }
    });
});
