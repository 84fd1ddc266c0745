export * from './fenwrack.mjs';

/** Loads the module before the first call: the package's file for this engine, or the given one. */
export declare function init(source?: string | URL | Response | Promise<Response> | BufferSource | WebAssembly.Module): Promise<void>;
