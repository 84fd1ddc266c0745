// The package against the native library on the real pages of the shared
// corpus, in every mode and with reader text: whole, in pieces of random
// sizes, one byte at a time, through both kinds of stream, and as strings.
import { test } from 'node:test';
import { Readable, Writable } from 'node:stream';
import { pipeline } from 'node:stream/promises';

import {
    assertSameBytes, chunkedConvert, concat, everyMode, everyRow, inTurn, missing, modeName, nativeConvert,
    randomPieces, randomSource, realPages, realPagesArchive, scalarModule, simdModule,
} from './helpers.mjs';
import * as fenwrack from '../lib/node.mjs';

const skip = missing(chunkedConvert, "the native test program chunked_convert") ??
    missing(realPagesArchive, "the real pages archive") ?? false;

// One page in ten, about 440 KB, goes through one byte at a time.
const oneByteStep = 10;

const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
function asString(bytes) {
    try {
        return utf8.decode(bytes);
    } catch {
        return null;
    }
}

async function readAll(readable) {
    const chunks = [];
    for await (const chunk of readable) chunks.push(chunk);
    return concat(chunks);
}

for (const mode of everyMode) {
    test(`real pages, ${modeName(mode)}`, { skip }, async (t) => {
        const pages = realPages();
        const expected = await inTurn(pages.map((page) => () => nativeConvert(page.bytes, mode)));
        const random = randomSource(0x5eed + mode.mode.length + (mode.readerText ? 100 : 0));

        await t.test('whole, through both files and every row', () => {
            pages.forEach((page, i) => {
                assertSameBytes(simdModule.convert(page.bytes, mode), expected[i], `simd file, ${page.name}`);
                assertSameBytes(scalarModule.convert(page.bytes, mode), expected[i], `scalar file, ${page.name}`);
                assertSameBytes(fenwrack.convert(page.bytes, mode), expected[i], `the package's choice, ${page.name}`);
                for (const [row, api, chunkPath] of everyRow)
                    assertSameBytes(api.convert(page.bytes, { ...mode, chunkPath }), expected[i], `${row}, ${page.name}`);
            });
        });

        await t.test('in pieces of random sizes, every row', () => {
            pages.forEach((page, i) => {
                for (const [row, api, chunkPath] of everyRow) {
                    const converter = api.createConverter({ ...mode, chunkPath });
                    const out = randomPieces(page.bytes, random).map((piece) => converter.feed(piece));
                    out.push(converter.finish());
                    assertSameBytes(concat(out), expected[i], `${row}, ${page.name}`);
                }
            });
        });

        await t.test('one byte at a time', () => {
            pages.forEach((page, i) => {
                if (i % oneByteStep !== 0) return;
                for (const [row, api] of [['simd file', simdModule], ['scalar file', scalarModule]]) {
                    const converter = api.createConverter(mode);
                    const out = [];
                    for (let at = 0; at < page.bytes.length; at++) out.push(converter.feed(page.bytes.subarray(at, at + 1)));
                    out.push(converter.finish());
                    assertSameBytes(concat(out), expected[i], `${row}, ${page.name}`);
                }
            });
        });

        await t.test('WHATWG TransformStream, random pieces', async () => {
            for (const [i, page] of pages.entries()) {
                const pieces = randomPieces(page.bytes, random);
                const body = new ReadableStream({
                    pull(controller) {
                        if (pieces.length === 0) controller.close();
                        else controller.enqueue(pieces.shift().slice());
                    },
                });
                assertSameBytes(await readAll(body.pipeThrough(fenwrack.createTransformStream(mode))), expected[i], page.name);
            }
        });

        await t.test('Node stream.Transform, random pieces', async () => {
            for (const [i, page] of pages.entries()) {
                const chunks = [];
                await pipeline(
                    Readable.from(randomPieces(page.bytes, random).map((piece) => Buffer.from(piece))),
                    fenwrack.createNodeTransform(mode),
                    new Writable({
                        write(chunk, encoding, callback) {
                            if (!Buffer.isBuffer(chunk)) throw new Error('a Node transform gives Buffers');
                            chunks.push(chunk);
                            callback();
                        },
                    }),
                );
                assertSameBytes(concat(chunks), expected[i], page.name);
            }
        });

        if (mode.mode !== 'utf8') return;
        await t.test('strings through both files: whole, and in pieces cut anywhere (surrogate pairs too)', () => {
            let checked = 0;
            pages.forEach((page, i) => {
                const text = asString(page.bytes);
                if (text === null) return;
                const wanted = asString(expected[i]);
                for (const [name, api] of [['simd file', simdModule], ['scalar file', scalarModule], ["the package's choice", fenwrack]]) {
                    if (api.convert(text, mode) !== wanted) throw new Error(`${name}, convert(string), ${page.name}`);
                    const converter = api.createConverter(mode);
                    let got = '';
                    for (let at = 0; at < text.length; ) {
                        const n = 1 + Math.floor(random() * 300);
                        got += converter.feed(text.slice(at, at + n));
                        at += n;
                    }
                    got += converter.finish();
                    if (got !== wanted) throw new Error(`${name}, converter fed strings, ${page.name}`);
                }
                checked++;
            });
            if (checked < pages.length / 2) throw new Error(`only ${checked} of ${pages.length} pages are UTF-8`);
        });
    });
}
