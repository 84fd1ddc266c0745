export * from './fenwrack.mjs';
import type { ModuleSource } from './fenwrack.mjs';

/** Loads the module before the first call: the package's file for this engine, or the given one. */
export declare function init(source?: string | URL | Response | Promise<Response> | ModuleSource): Promise<void>;
/** Loads the given module at once. */
export declare function initSync(source: ModuleSource): void;
