// Every short arrangement of the bytes that start and end tags and
// references (and, for reader text, script and style elements and comments)
// placed at every offset around a 64-byte chunk edge, converted on every row
// of both files, whole, and on the SIMD128 row also with a piece ending on
// the edge or inside the next chunk, and compared with the native library: the SIMD128 row is
// tested as tests/edge_search.cpp tests the native rows.
import { test } from 'node:test';

import {
    assertSameBytes, chunkedConvert, concat, everyRow, inTurn, missing, modes, nativeConvert,
} from './helpers.mjs';

const skip = missing(chunkedConvert, 'the native test program chunked_convert') ?? false;

const alphabets = [
    {
        name: 'markup',
        pieces: ['<', '>', '&', ';', ' ', '\n', '#', 'x', 'eacute', 'nosuch'],
        mostPieces: 4,
        caseEnd: '\n>',
        readerText: false,
    },
    {
        name: 'reader text',
        pieces: ['<', '>', '&', ';', '\n', '-', '!--', '/', 'script', 'STYLE', 'x'],
        mostPieces: 3,
        caseEnd: '\n--></script></style>',
        readerText: true,
    },
];

const chunk = 64;
const margin = 8;

function* arrangements(pieces, most) {
    const digits = [0];
    while (digits.length <= most) {
        yield digits.map((d) => pieces[d]).join('');
        let k = 0;
        while (k < digits.length && ++digits[k] === pieces.length) digits[k++] = 0;
        if (k === digits.length) digits.push(0);
    }
}

// All the cases of an alphabet with their arrangement starting at
// chunk - margin + shift of each case, and each case as long as two chunks
// and its end.
function casesAt(alphabet, shift) {
    const start = chunk - margin + shift;
    const size = 2 * chunk;
    let text = '';
    for (const arrangement of arrangements(alphabet.pieces, alphabet.mostPieces))
        text += 'y'.repeat(start) + arrangement + 'y'.repeat(size - start - arrangement.length) + alphabet.caseEnd;
    return { bytes: new TextEncoder().encode(text), caseSize: size + alphabet.caseEnd.length };
}

function feedCases(api, options, bytes, caseSize, cut) {
    const converter = api.createConverter(options);
    const out = [];
    for (let at = 0; at < bytes.length; at += caseSize) {
        out.push(converter.feed(bytes.subarray(at, at + cut)));
        out.push(converter.feed(bytes.subarray(at + cut, at + caseSize)));
    }
    out.push(converter.finish());
    return concat(out);
}

for (const alphabet of alphabets) {
    test(`${alphabet.name} arrangements across chunk edges, every row`, { skip }, async () => {
        const jobs = [];
        for (let shift = 0; shift < 2 * margin; shift++)
            for (const mode of modes) jobs.push({ shift, options: { mode, readerText: alphabet.readerText } });
        await inTurn(jobs.map(({ shift, options }) => async () => {
            const { bytes, caseSize } = casesAt(alphabet, shift);
            const expected = await nativeConvert(bytes, options);
            for (const [row, api, chunkPath] of everyRow) {
                const what = `${row}, ${options.mode}, shift ${shift}`;
                assertSameBytes(api.convert(bytes, { ...options, chunkPath }), expected, `${what}, whole`);
                // The rows without chunks hand over to the byte searches
                // nowhere in particular: whole is enough for them.
                if (chunkPath === 'none') continue;
                for (const cut of [chunk, chunk + chunk / 2])
                    assertSameBytes(feedCases(api, { ...options, chunkPath }, bytes, caseSize, cut), expected,
                        `${what}, a piece ending at ${cut}`);
            }
        }));
    });
}
