// The calls of every entry point: HTML to plain text, byte for byte, as the
// fenwrack command converts it.

/** The output mode: code page 437 bytes or look-alikes, ISO 8859-1 bytes, or UTF-8 for every HTML reference. */
export type Mode = 'ascii' | 'ansi' | 'utf8';

export interface Options {
    /** The output mode; "utf8" when left out. */
    mode?: Mode;
    /** Text as a reader sees it: no script or style bodies, comments from "<!--" to "-->". */
    readerText?: boolean;
    /** Main content is convert()'s alone: see MainContentOptions. */
    mainContent?: false;
    /** For tests: the row of the module's chunk-path table to use, by name (see info().chunkPaths). */
    chunkPath?: string;
}

/**
 * convert() alone: the page's main content (the article, without menus, footers and comments) in
 * UTF-8 lines, as `fenwrack --main` gives it, from main content's module (wasm/fenwrack-main.wasm).
 * Node's entries and fenwrack/inline-main load it on the first such call; in browsers,
 * `await init({ mainContent: true })` first.
 */
export interface MainContentOptions {
    mainContent: true;
    /** Main content is UTF-8 text. */
    mode?: 'utf8';
    /** Main content is chosen from reader text; it takes no readerText. */
    readerText?: false;
}

/** UTF-8 mode's options, which also take strings. */
export interface Utf8Options extends Options {
    mode?: 'utf8';
}

/** The options of a converter of Chunk: strings convert in UTF-8 mode only. */
export type OptionsFor<Chunk> = [Chunk] extends [string] ? Utf8Options : Options;

/**
 * A conversion in pieces: the texts of all feeds and of finish, joined, are the conversion of the pieces joined.
 * Fed Uint8Arrays it gives Uint8Arrays; fed strings (UTF-8 mode) it gives strings: createConverter<string>().
 */
export interface Converter<Chunk extends Uint8Array | string = Uint8Array> {
    /** Converts a piece of the input, cut anywhere, and returns its text (a string for a string). */
    feed(chunk: Chunk): Chunk;
    /** Ends the input and returns the last text (a string when the converter was fed strings). */
    finish(): Chunk;
}

export interface ModuleInfo {
    /** The library's version, "2.01". */
    version: string;
    /** The copyright and licence line of fenwrack --version. */
    copyright: string;
    /** Whether this is the SIMD128 module. */
    simd: boolean;
    /** The rows of the module's chunk-path table. */
    chunkPaths: string[];
    /** The size of a conversion's state, in bytes. */
    stateSize: number;
    /** The input window for bytes: longer inputs are converted a window at a time. */
    window: number;
    /** The units of a string converted at once: longer strings go a string window at a time. */
    stringWindow: number;
    /** The size of the module's memory now: bytes never grow it, strings up to about 9 bytes a unit of a window. */
    memoryBytes: number;
}

/** A module's bytes, or the module compiled. */
export type ModuleSource = BufferSource | WebAssembly.Module;

/** Where init can load a module from: its URL, a fetch() response, its bytes or the module compiled. */
export type InitSource = string | URL | Response | Promise<Response> | ModuleSource;

/** What init loads: the module for every call (the entry's own where left out) and main content's. */
export interface InitOptions {
    /** The module for every call but main content. */
    module?: InitSource;
    /** Main content's module too: true for the package's own (wasm/fenwrack-main.wasm), or from a source. */
    mainContent?: boolean | InitSource;
}

/** What initSync loads, at once: sources of bytes or compiled modules only. */
export interface InitSyncOptions {
    module?: ModuleSource;
    mainContent?: boolean | ModuleSource;
}

/** The text of input: a Uint8Array for a Uint8Array, in every mode; a string for a string, in UTF-8 mode. */
export declare function convert(input: string, options?: Utf8Options | MainContentOptions): string;
export declare function convert(input: Uint8Array, options?: Options | MainContentOptions): Uint8Array;
/** Writes the text of input into output, which holds at least bound(bytes of input), and returns its length. */
export declare function convertInto(input: Uint8Array, output: Uint8Array, options?: Options): number;
export declare function convertInto(input: string, output: Uint8Array, options?: Utf8Options): number;
export declare function createConverter<Chunk extends Uint8Array | string = Uint8Array>(options?: OptionsFor<Chunk>): Converter<Chunk>;
/** A WHATWG TransformStream, for fetch().body.pipeThrough(): Uint8Arrays in and out (strings in UTF-8 mode). */
export declare function createTransformStream<Chunk extends Uint8Array | string = Uint8Array>(options?: OptionsFor<Chunk>): TransformStream<Chunk, Chunk>;
/** The most bytes of text that n bytes of input give: n + n/5 + 255. */
export declare function bound(n: number): number;
export declare function info(): ModuleInfo;
