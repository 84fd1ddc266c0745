export * from './fenwrack.mjs';
import type { Buffer } from 'node:buffer';
import type { Transform } from 'node:stream';
import type {
    Options, ModuleInfo, ModuleSource, Converter, OptionsFor, Utf8Options, MainContentOptions, InitOptions, InitSource, InitSyncOptions,
} from './fenwrack.mjs';

/** The text of input: a Buffer for a Buffer, a Uint8Array for a Uint8Array, a string for a string (UTF-8 mode). */
export declare function convert(input: string, options?: Utf8Options | MainContentOptions): string;
export declare function convert(input: Buffer, options?: Options | MainContentOptions): Buffer;
export declare function convert(input: Uint8Array, options?: Options | MainContentOptions): Uint8Array;

/** A Node stream.Transform: Buffers in, Buffers out. */
export declare function createNodeTransform(options?: Options): Transform;

/** The calls of the package over another fenwrack module. */
export interface Fenwrack {
    convert(input: string, options?: Utf8Options | MainContentOptions): string;
    convert(input: Buffer, options?: Options | MainContentOptions): Buffer;
    convert(input: Uint8Array, options?: Options | MainContentOptions): Uint8Array;
    convertInto(input: Uint8Array | string, output: Uint8Array, options?: Options): number;
    createConverter<Chunk extends Uint8Array | string = Uint8Array>(options?: OptionsFor<Chunk>): Converter<Chunk>;
    createTransformStream<Chunk extends Uint8Array | string = Uint8Array>(options?: OptionsFor<Chunk>): TransformStream<Chunk, Chunk>;
    createNodeTransform(options?: Options): Transform;
    bound(n: number): number;
    info(): ModuleInfo;
}

/** Loads another fenwrack module (its bytes or a WebAssembly.Module), such as the package's wasm/fenwrack.wasm. */
export declare function load(source: ModuleSource): Fenwrack;

/**
 * Node loads the module at import, and main content's on the first call that asks for it; given a
 * module, the package's calls use it from then on; `{ mainContent: true }` loads main content's
 * module now (or from a source).
 */
export declare function init(source?: InitSource | InitOptions): Promise<void>;
export declare function initSync(source?: ModuleSource | InitSyncOptions): void;
