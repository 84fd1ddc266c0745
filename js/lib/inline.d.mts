export * from './fenwrack.mjs';
import type { ModuleSource } from './fenwrack.mjs';

/** Resolves once the inlined module (or the given one) is loaded. */
export declare function init(source?: string | URL | Response | Promise<Response> | ModuleSource): Promise<void>;
/** Loads the inlined module (or the given one) at once. */
export declare function initSync(source?: ModuleSource): void;
