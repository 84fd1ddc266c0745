export * from './fenwrack.mjs';
import type { Transform } from 'node:stream';
import type { Options, ModuleInfo, Converter, Utf8Options } from './fenwrack.mjs';

/** A Node stream.Transform: Buffers in, Buffers out. */
export declare function createNodeTransform(options?: Options): Transform;

/** The calls of the package over another fenwrack module. */
export interface Fenwrack {
    convert(input: string, options?: Utf8Options): string;
    convert(input: Uint8Array, options?: Options): Uint8Array;
    convertInto(input: Uint8Array | string, output: Uint8Array, options?: Options): number;
    createConverter<Chunk extends Uint8Array | string = Uint8Array>(options?: Options): Converter<Chunk>;
    createTransformStream<Chunk extends Uint8Array | string = Uint8Array>(options?: Options): TransformStream<Chunk, Chunk>;
    createNodeTransform(options?: Options): Transform;
    bound(n: number): number;
    info(): ModuleInfo;
}

/** Loads another fenwrack module (its bytes or a WebAssembly.Module), such as the package's wasm/fenwrack.wasm. */
export declare function load(source: BufferSource | WebAssembly.Module): Fenwrack;

/** Node loads the module at import: this resolves at once. */
export declare function init(): Promise<void>;
