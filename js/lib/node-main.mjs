// fenwrack/inline-main in Node, ESM: lib/node.mjs with main content's module
// inlined too (wasm/inline-main.mjs), for bundles made for Node that carry
// no file beside them.
import { Transform } from 'node:stream';
import { mainModule } from '../wasm/inline-main.mjs';
import { scalarModule, simdModule } from '../wasm/inline.mjs';
import { bytesOfBase64, inlinedBytes, makeEntry } from './core.mjs';

const entry = makeEntry({ ownBytes: inlinedBytes(simdModule, scalarModule), mainBytes: () => bytesOfBase64(mainModule),
    Transform, readyAtImport: true });

export const { convert, convertInto, createConverter, createTransformStream, createNodeTransform, bound, info } = entry.calls;
export const { init, initSync, load } = entry;
