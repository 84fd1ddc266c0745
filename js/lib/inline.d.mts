export * from './fenwrack.mjs';
import type { InitOptions, InitSource, InitSyncOptions, ModuleSource } from './fenwrack.mjs';

/**
 * Resolves once the inlined module (or the given one) is loaded. `{ mainContent: true }` loads
 * main content's module too: fenwrack/inline-main carries it (and its init() loads it without
 * being asked); fenwrack/inline and the bundles' entry take it from a source only.
 */
export declare function init(source?: InitSource | InitOptions): Promise<void>;
/** Loads the inlined module (or the given one) at once, and main content's where asked. */
export declare function initSync(source?: ModuleSource | InitSyncOptions): void;
