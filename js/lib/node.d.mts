export * from './fenwrack.mjs';
import type { Buffer } from 'node:buffer';
import type { Transform } from 'node:stream';
import type { Options, ModuleInfo, ModuleSource, Converter, OptionsFor, Utf8Options } from './fenwrack.mjs';

/** The text of input: a Buffer for a Buffer, a Uint8Array for a Uint8Array, a string for a string (UTF-8 mode). */
export declare function convert(input: string, options?: Utf8Options): string;
export declare function convert(input: Buffer, options?: Options): Buffer;
export declare function convert(input: Uint8Array, options?: Options): Uint8Array;

/** A Node stream.Transform: Buffers in, Buffers out. */
export declare function createNodeTransform(options?: Options): Transform;

/** The calls of the package over another fenwrack module. */
export interface Fenwrack {
    convert(input: string, options?: Utf8Options): string;
    convert(input: Buffer, options?: Options): Buffer;
    convert(input: Uint8Array, options?: Options): Uint8Array;
    convertInto(input: Uint8Array | string, output: Uint8Array, options?: Options): number;
    createConverter<Chunk extends Uint8Array | string = Uint8Array>(options?: OptionsFor<Chunk>): Converter<Chunk>;
    createTransformStream<Chunk extends Uint8Array | string = Uint8Array>(options?: OptionsFor<Chunk>): TransformStream<Chunk, Chunk>;
    createNodeTransform(options?: Options): Transform;
    bound(n: number): number;
    info(): ModuleInfo;
}

/** Loads another fenwrack module (its bytes or a WebAssembly.Module), such as the package's wasm/fenwrack.wasm. */
export declare function load(source: ModuleSource): Fenwrack;

/** Node loads the module at import; given one, the package's calls use that module from then on. */
export declare function init(source?: string | URL | Response | Promise<Response> | ModuleSource): Promise<void>;
export declare function initSync(source?: ModuleSource): void;
