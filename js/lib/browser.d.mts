export * from './fenwrack.mjs';
import type { InitOptions, InitSource, InitSyncOptions, ModuleSource } from './fenwrack.mjs';

/**
 * Loads the module before the first call: the package's file for this engine, or the given one.
 * `await init({ mainContent: true })` loads main content's module (wasm/fenwrack-main.wasm) too,
 * which convert(page, { mainContent: true }) needs.
 */
export declare function init(source?: InitSource | InitOptions): Promise<void>;
/** Loads the given module (and main content's, given one) at once. */
export declare function initSync(source: ModuleSource | InitSyncOptions): void;
