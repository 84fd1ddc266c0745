// The calls of the package over one instance of a fenwrack module, for every
// entry point (Node's ESM and CommonJS, browsers, bundles, fenwrack/inline).
//
// Bytes: the module keeps one state and a fixed input and output window in
// its memory; a call copies its input into the window (a window at a time
// for long inputs), converts, and copies the text out.
// Strings: the whole string goes into the memory past the module's own (the
// heap, grown to fit, up to a string window), as UTF-16 units where Node's
// Buffer writes them (transcoded to UTF-8 inside the module) or as UTF-8 from
// TextEncoder; the text comes back in pieces of Latin-1 or UTF-16 units that
// Node makes strings of at the speed of a copy, or through TextDecoder.
// A converter keeps its own state here, in JavaScript, and copies it into the
// module for each call, so any number of conversions can be open at once and
// none needs freeing.
//
// lib/core.cjs is made from this file by scripts/generate.mjs: no imports
// here, and every export is a top-level "export function", "export async
// function" or "export const".

// The mode values and the reader-text flag of fenwrack.h.
const modeValues = Object.freeze({ ascii: 0, ansi: 1, utf8: 2 });
const readerTextFlag = 0x100;
const modeList = '"ascii", "ansi" or "utf8"';
const optionNames = ['mode', 'readerText', 'mainContent', 'chunkPath'];

// The smallest module with a SIMD128 instruction: (func (result v128)
// (i8x16.swizzle (i8x16.splat (i32.const 0)) (i8x16.splat (i32.const 0)))).
// An engine that validates it has SIMD128, and then all of it.
const simdProbe = new Uint8Array([
    0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, // header
    0x01, 0x05, 0x01, 0x60, 0x00, 0x01, 0x7b, // type: () -> v128
    0x03, 0x02, 0x01, 0x00, // one function of that type
    0x0a, 0x0e, 0x01, 0x0c, 0x00, // code: one body, no locals
    0x41, 0x00, 0xfd, 0x0f, 0x41, 0x00, 0xfd, 0x0f, 0xfd, 0x0e, 0x0b,
]);

export function simdSupported() {
    return typeof WebAssembly === 'object' && WebAssembly.validate(simdProbe);
}

// The file of the package's wasm/ folder for this engine.
export function moduleFileName() {
    return simdSupported() ? 'fenwrack-simd.wasm' : 'fenwrack.wasm';
}

// A module's bytes from base64 (the inlined modules), in Node and browsers.
export function bytesOfBase64(text) {
    if (typeof Buffer === 'function' && typeof Buffer.from === 'function') {
        const bytes = Buffer.from(text, 'base64');
        return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length);
    }
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
}

// An instance of a module, from its bytes or compiled, made at once.
export function instantiateSync(source) {
    const module = source instanceof WebAssembly.Module ? source : new WebAssembly.Module(source);
    return new WebAssembly.Instance(module, {});
}

// The same from a URL, a fetch() Response (or a promise of one), the bytes or
// a compiled module; a Response of type application/wasm is compiled as it
// arrives.
export async function instantiateAsync(source) {
    if (source instanceof WebAssembly.Module) return WebAssembly.instantiate(source, {});
    if (typeof source === 'string' || source instanceof URL) source = fetch(source);
    if (source instanceof Promise) source = await source;
    if (typeof Response === 'function' && source instanceof Response) {
        if (!source.ok)
            throw new Error(`fenwrack: loading ${source.url} failed: ${source.status} ${source.statusText}` +
                (source.status === 404 ? "; where a bundler leaves the package's wasm/ files behind, import 'fenwrack/inline'" : ''));
        // Streaming compilation wants the application/wasm type; a server that
        // does not send it still gets the module compiled, from its bytes.
        if (typeof WebAssembly.instantiateStreaming === 'function' &&
            source.headers.get('Content-Type') === 'application/wasm')
            return (await WebAssembly.instantiateStreaming(source, {})).instance;
        source = await source.arrayBuffer();
    }
    return (await WebAssembly.instantiate(source, {})).instance;
}

// The calls of an entry point, each passed to the calls over the instance
// that current() gives (the one the entry point holds at the time).
export function forwarding(current) {
    return {
        convert: (input, options) => current().convert(input, options),
        convertInto: (input, output, options) => current().convertInto(input, output, options),
        createConverter: (options) => current().createConverter(options),
        createTransformStream: (options) => current().createTransformStream(options),
        createNodeTransform: (options) => current().createNodeTransform(options),
        bound: (n) => current().bound(n),
        info: () => current().info(),
    };
}

// What init and initSync were given: a module for every call but main
// content's (a source, as before), or { module, mainContent }, where
// mainContent is true for the entry's own main content module or a source
// of one.
const initOptionNames = ['module', 'mainContent'];

function initRequest(argument, call) {
    const options = argument !== null && typeof argument === 'object' &&
        (Object.getPrototypeOf(argument) === Object.prototype || Object.getPrototypeOf(argument) === null);
    if (!options) return { module: argument, mainContent: false };
    for (const key in argument)
        if (!initOptionNames.includes(key) && Object.hasOwn(argument, key))
            throw new TypeError(`${call}: unknown option ${JSON.stringify(key)}: the options are module and mainContent`);
    const mainContent = argument.mainContent === undefined || argument.mainContent === null ? false : argument.mainContent;
    return { module: argument.module === null ? undefined : argument.module, mainContent };
}

// start() made once, and its promise kept, but for one that fails: the next
// call starts again.
function kept(start) {
    let promise = null;
    return () => {
        promise ??= start().catch((error) => {
            promise = null;
            throw error;
        });
        return promise;
    };
}

// An entry point's modules: the one it converts with, and main content's,
// each loaded the entry's own way or from a source given to init.
//   ownBytes, mainBytes: the bytes of the entry's own module and of its main
//     content module, at once (inlined, or read from a file), if it has them;
//   ownFetch, mainFetch: a promise of an instance of either, where the entry
//     fetches them (the browser entry);
//   Transform: Node's stream.Transform, for createNodeTransform;
//   readyAtImport: loads the entry's module at once where the engine
//     compiles it at once (every engine but old Chromium on a page's main
//     thread);
//   noMainContent: why main content is not there, for an entry that has no
//     main content module of its own.
// Gives init, initSync, the calls, load (the calls over another module) and
// mainContentApi (the calls over the main content module, loaded at once
// where the entry can).
export function makeEntry({ ownBytes, ownFetch, mainBytes, mainFetch, Transform, readyAtImport, noMainContent }) {
    let api = null;
    let mainApi = null;

    function mainContentApi() {
        if (mainApi === null) {
            if (mainBytes === undefined) {
                throw new Error(mainFetch === undefined ? noMainContent
                    : "fenwrack: main content's module is not loaded: `await init({ mainContent: true })` first");
            }
            mainApi = createApi(instantiateSync(mainBytes()));
        }
        return mainApi;
    }

    const made = (instance) => createApi(instance, Transform, mainContentApi);
    const instantiate = (fetchIt, bytes) => (fetchIt !== undefined ? fetchIt()
        : WebAssembly.instantiate(bytes(), {}).then((result) => result.instance));
    const fetchOwn = kept(() => instantiate(ownFetch, ownBytes).then((instance) => {
        api = made(instance);
    }));
    const fetchMain = kept(() => instantiate(mainFetch, mainBytes).then((instance) => {
        mainApi = createApi(instance);
    }));

    function loadMain(source) {
        if (source !== true) return instantiateAsync(source).then((instance) => {
            mainApi = createApi(instance);
        });
        if (mainApi !== null) return Promise.resolve();
        if (mainFetch === undefined && mainBytes === undefined) return Promise.reject(new Error(noMainContent));
        return fetchMain();
    }

    // A promise always: what fails at once (a wrong option, a file that is
    // not there) rejects it.
    function init(argument) {
        try {
            return startLoading(initRequest(argument, 'init'));
        } catch (error) {
            return Promise.reject(error);
        }
    }

    function startLoading(request) {
        const own = request.module !== undefined ? instantiateAsync(request.module).then((instance) => {
            api = made(instance);
        }) : api !== null ? Promise.resolve() : fetchOwn();
        if (request.mainContent === false) return own;
        return Promise.all([own, loadMain(request.mainContent)]).then(() => {});
    }

    function initSync(argument) {
        const request = initRequest(argument, 'initSync');
        if (request.module !== undefined) {
            api = made(instantiateSync(request.module));
        } else if (api === null) {
            if (ownBytes === undefined) throw new TypeError('initSync: give the bytes of a fenwrack module, or a WebAssembly.Module');
            api = made(instantiateSync(ownBytes()));
        }
        if (request.mainContent === true) mainContentApi();
        else if (request.mainContent !== false) mainApi = createApi(instantiateSync(request.mainContent));
    }

    if (readyAtImport) {
        try {
            initSync();
        } catch {
            // Compiled by init().
        }
    }

    function current() {
        if (api === null) throw new Error('fenwrack: call `await init()` (or initSync()) before the first conversion');
        return api;
    }

    return {
        init,
        initSync,
        calls: forwarding(current),
        load: (source) => made(instantiateSync(source)),
        mainContentApi,
    };
}

// Main content's module was not where Node's entry reads it, the package's
// wasm/ folder: a bundle made for Node leaves that folder behind.
export function mainFileMissing(error, file) {
    const where = file === null ? "beside this file's folder, in wasm/" : String(file instanceof URL ? file.pathname : file);
    return new Error(`fenwrack: main content's module is not at ${where} (${error.code ?? error.message}): ` +
        "where a bundle leaves the package's wasm/ folder behind, import from 'fenwrack/inline-main', which carries it, " +
        'or copy node_modules/fenwrack/wasm/fenwrack-main.wasm there', { cause: error });
}

// The bytes of the module for this engine, of the two inlined as base64.
export function inlinedBytes(simdModule, scalarModule) {
    return () => bytesOfBase64(simdSupported() ? simdModule : scalarModule);
}

// Why an entry that carries the base modules alone has no main content.
export const inlinedWithoutMainContent = "fenwrack: this entry carries no main content module: import from 'fenwrack/inline-main', " +
    "which carries it, or give init its URL or bytes: init({ mainContent: source })";

const encoder = new TextEncoder();

// Node's Buffer, where this is Node (or an engine that has Node's Buffer
// natively): it writes a string's UTF-16 units into memory and makes a
// string of Latin-1 or UTF-16 units at the speed of a copy.  A bundler's
// Buffer for browsers is JavaScript, and slower than TextEncoder.
const nodeBuffer = typeof process === 'object' && process !== null && typeof process.versions === 'object' &&
    process.versions !== null && typeof process.versions.node === 'string' && typeof Buffer === 'function' &&
    typeof Buffer.prototype.latin1Slice === 'function' && typeof Buffer.prototype.ucs2Slice === 'function' &&
    typeof Buffer.prototype.ucs2Write === 'function'
    ? Buffer : null;

function describe(value) {
    if (value === null) return 'null';
    if (typeof value !== 'object') return typeof value;
    return Object.prototype.toString.call(value).slice(8, -1);
}

// A Uint8Array (a Buffer too) of any realm.
function isBytes(value) {
    return ArrayBuffer.isView(value) && Object.prototype.toString.call(value) === '[object Uint8Array]';
}

// A view whose buffer was detached (transferred to a worker, say) reads as
// empty: that is an error, not an empty input.
function isDetached(view) {
    if (view.byteLength !== 0) return false;
    const buffer = view.buffer;
    if (typeof buffer.detached === 'boolean') return buffer.detached;
    if (buffer.byteLength !== 0) return false;
    try {
        new Uint8Array(buffer);
        return false;
    } catch {
        return true;
    }
}

function cString(memory, at) {
    let end = at;
    while (memory[end] !== 0) end++;
    return new TextDecoder().decode(memory.subarray(at, end));
}

// Units of a string converted at once; a longer string goes through the
// module a string window at a time, so that the memory stays within about
// nine times this many bytes.
const stringWindow = 1 << 22;
const pageBytes = 65536;
// Room past each region that the module's block loops may write over.
const slack = 64;
// The bytes of text made into one string at a time (see textDecoder).
const textPiece = 65536;

function align(n) {
    return (n + 63) & ~63;
}

// The module's exports and the places in its memory.  Only the heap grows,
// when a string needs more room than it has; the views are made again then.
function bindInstance(instance) {
    const calls = instance.exports;
    calls.fenwrack_wasm_start();
    const m = {
        calls,
        memory: null,
        memoryBytes: 0,
        buffer: null,
        decoded: null,
        state: calls.fenwrack_wasm_state(),
        stateSize: calls.fenwrack_state_size(),
        input: calls.fenwrack_wasm_input(),
        window: calls.fenwrack_wasm_window(),
        output: calls.fenwrack_wasm_output(),
        heap: align(calls.fenwrack_wasm_heap()),
        decodedAt: calls.fenwrack_wasm_decoded(),
        unread: 0,
        version: '',
        copyright: '',
        chunkPaths: [],
    };
    m.views = function views() {
        m.memoryBytes = calls.memory.buffer.byteLength;
        m.memory = new Uint8Array(calls.memory.buffer);
        m.buffer = nodeBuffer === null ? null : nodeBuffer.from(calls.memory.buffer);
        m.decoded = new Uint32Array(calls.memory.buffer, m.decodedAt, 2);
    };
    // Makes the heap hold at least bytes.
    m.reserve = function reserve(bytes) {
        const short = m.heap + bytes - m.memoryBytes;
        if (short > 0) {
            calls.memory.grow(Math.ceil(short / pageBytes));
            m.views();
        }
    };
    m.views();
    for (let row = 0, name; (name = calls.fenwrack_wasm_chunk_path_name(row)) !== 0; row++)
        m.chunkPaths.push(cString(m.memory, name));
    m.version = cString(m.memory, calls.fenwrack_version());
    m.copyright = cString(m.memory, calls.fenwrack_wasm_copyright());
    return m;
}

// The options of every call: { mode = "utf8", readerText = false }, and for
// the tests chunkPath, a row of the chunk-path table by name.
const defaultMode = Object.freeze({ value: modeValues.utf8, utf8: true, path: -1 });
const mainContentMode = Object.freeze({ value: modeValues.utf8, utf8: true, path: -1, main: true });

function parseOptions(options, call, m) {
    if (options === undefined) return defaultMode;
    if (options === null || typeof options !== 'object')
        throw new TypeError(`${call}: options must be an object, not ${describe(options)}`);
    for (const key in options)
        if (!optionNames.includes(key) && Object.hasOwn(options, key))
            throw new TypeError(`${call}: unknown option ${JSON.stringify(key)}: the options are mode, readerText and mainContent`);
    const mode = options.mode === undefined ? 'utf8' : options.mode;
    if (typeof mode !== 'string') throw new TypeError(`${call}: mode must be a string, ${modeList}, not ${describe(mode)}`);
    if (!Object.hasOwn(modeValues, mode)) throw new RangeError(`${call}: unknown mode ${JSON.stringify(mode)}: use ${modeList}`);
    const readerText = options.readerText === undefined ? false : options.readerText;
    if (typeof readerText !== 'boolean')
        throw new TypeError(`${call}: readerText must be true or false, not ${describe(readerText)}`);
    const mainContent = options.mainContent === undefined ? false : options.mainContent;
    if (typeof mainContent !== 'boolean')
        throw new TypeError(`${call}: mainContent must be true or false, not ${describe(mainContent)}`);
    if (mainContent) {
        if (call !== 'convert') throw new TypeError(`${call}: main content needs the whole page: use convert()`);
        if (readerText || mode !== 'utf8')
            throw new RangeError(`${call}: mainContent gives UTF-8 text, chosen from reader text: no mode but "utf8", and no readerText`);
        return mainContentMode;
    }
    let path = -1;
    if (options.chunkPath !== undefined) {
        path = m.chunkPaths.indexOf(options.chunkPath);
        if (path < 0)
            throw new RangeError(`${call}: this module has no chunk path ${JSON.stringify(options.chunkPath)}: ` +
                `it has ${m.chunkPaths.join(', ')}`);
    }
    return { value: modeValues[mode] | (readerText ? readerTextFlag : 0), utf8: mode === 'utf8', path };
}

// 'bytes' or 'string'; a string only in UTF-8 mode, whose output is UTF-8 too.
function inputKind(input, call, mode, what = 'input') {
    if (isBytes(input)) {
        if (isDetached(input)) throw new TypeError(`${call}: the ${what}'s ArrayBuffer is detached`);
        return 'bytes';
    }
    if (typeof input === 'string') {
        if (!mode.utf8)
            throw new TypeError(`${call}: a string converts in UTF-8 mode only; give ascii and ansi mode a Uint8Array`);
        return 'string';
    }
    throw new TypeError(`${call}: ${what} must be a Uint8Array or a string, not ${describe(input)}`);
}

// Sets up the module's state for a conversion in mode.
function startState(m, mode) {
    m.calls.fenwrack_init(m.state, mode.value);
    if (mode.path >= 0) m.calls.fenwrack_wasm_use_chunk_path(m.state, mode.path);
}

function refused() {
    return new Error('fenwrack: the module refused its own state');
}

// Converts n bytes already in the input window through the module's state,
// and hands the text to put as a view of the module's memory, good until the
// next call.
function feedWindow(m, n, put) {
    const made = m.calls.fenwrack_feed(m.state, m.input, n, m.output, m.calls.fenwrack_bound(n));
    if (made < 0) throw refused();
    put(m.memory.subarray(m.output, m.output + made));
}

function feedBytes(m, bytes, put) {
    for (let at = 0; at < bytes.length; ) {
        const n = Math.min(m.window, bytes.length - at);
        m.memory.set(bytes.subarray(at, at + n), m.input);
        feedWindow(m, n, put);
        at += n;
    }
}

function finishState(m, put) {
    const made = m.calls.fenwrack_finish(m.state, m.output, m.calls.fenwrack_bound(0));
    if (made < 0) throw refused();
    put(m.memory.subarray(m.output, m.output + made));
}

// Collects the pieces of text for a call's result: a Buffer where the input
// was one, else a Uint8Array.
function byteCollector(asBuffer) {
    const pieces = [];
    let length = 0;
    const copy = asBuffer ? (view) => nodeBuffer.from(view) : (view) => view.slice();
    return {
        put(view) {
            if (view.length === 0) return;
            pieces.push(copy(view));
            length += view.length;
        },
        result() {
            if (pieces.length === 1) return pieces[0];
            const all = asBuffer ? nodeBuffer.allocUnsafe(length) : new Uint8Array(length);
            let at = 0;
            for (const piece of pieces) {
                all.set(piece, at);
                at += piece.length;
            }
            return all;
        },
    };
}

function isBuffer(bytes) {
    return nodeBuffer !== null && nodeBuffer.isBuffer(bytes);
}

function isHighSurrogate(code) {
    return code >= 0xd800 && code <= 0xdbff;
}

// Where a string's conversion lives in the heap, for n units: the units
// (Node), their UTF-8, and the text's UTF-8 after a few bytes kept from the
// text before (a character cut between two feeds' texts).  The text's units
// go where the input's were, a piece at a time.
function stringLayout(m, n) {
    const units = m.heap;
    const utf8 = units + (nodeBuffer === null ? 0 : align(2 * Math.max(n, textPiece) + slack));
    const text = align(utf8 + 3 * n + slack) + 64;
    const textRoom = m.calls.fenwrack_bound(3 * n) + slack;
    m.reserve(text + textRoom - m.heap);
    return { units, utf8, text };
}

// Writes units [from, to) of text into the heap as UTF-8 at layout.utf8;
// returns the bytes written.  In Node, Buffer writes the units and the
// module transcodes them.
function encodeText(m, layout, text, from, to) {
    const piece = from === 0 && to === text.length ? text : text.slice(from, to);
    if (nodeBuffer === null)
        return encoder.encodeInto(piece, m.memory.subarray(layout.utf8, layout.utf8 + 3 * (to - from))).written;
    m.buffer.ucs2Write(piece, layout.units);
    return m.calls.fenwrack_wasm_utf16_to_utf8(layout.units, to - from, layout.utf8);
}

// The string of the UTF-8 text from at to end, made in Node by the module
// (units is room for 2 bytes a byte of it): a piece at a time, each a string
// of its own, one byte a unit where it can be, so that a long text becomes a
// rope of short strings, which V8 makes without the page faults of one
// large string.  Where final is false, a character cut by the end is left
// unread: m.unread says how many bytes.
function stringOfText(m, units, at, end, final) {
    let text = '';
    m.unread = 0;
    while (at < end) {
        const bytes = Math.min(textPiece, end - at);
        const last = at + bytes === end;
        const count = m.calls.fenwrack_wasm_utf8_to_js(at, bytes, units, last && final ? 1 : 0);
        const read = m.decoded[0];
        const form = m.decoded[1];
        if (form === 0) text += m.buffer.latin1Slice(at, at + read);
        else if (form === 1) text += m.buffer.latin1Slice(units, units + count);
        else text += m.buffer.ucs2Slice(units, units + 2 * count);
        // A character cut by the end of a piece starts the next.
        if (read === 0 || (last && read < bytes)) {
            m.unread = end - at - read;
            break;
        }
        at += read;
    }
    return text;
}

// The text's UTF-8 back as strings.  In Node the module writes it as Latin-1
// or UTF-16 units and Buffer makes the string; elsewhere TextDecoder does.
// A character cut at the end of a piece waits for the next (up to 3 bytes,
// which go in front of the next piece's text); finish ends it.
function textDecoder(m) {
    if (nodeBuffer === null) {
        // A BOM at the start is text like any other: it is kept.
        const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
        return {
            decode(layout, at, n, final) {
                return decoder.decode(m.memory.subarray(at, at + n), { stream: !final });
            },
            finish() {
                return decoder.decode();
            },
        };
    }
    let held = null;
    return {
        decode(layout, at, n, final) {
            if (held !== null) {
                at -= held.length;
                n += held.length;
                m.memory.set(held, at);
                held = null;
            }
            const text = stringOfText(m, layout.units, at, at + n, final);
            // A character cut by the end of the text starts the next.
            if (m.unread !== 0) held = m.memory.slice(at + n - m.unread, at + n);
            return text;
        },
        finish() {
            if (held === null) return '';
            // An unfinished character at the very end.
            held = null;
            return '\ufffd';
        },
    };
}

// The calls over one module instance (a WebAssembly.Instance), with Node's
// stream.Transform for createNodeTransform where there is one.
// mainContentApi, if given, gives the calls over the main content module
// (wasm/fenwrack-main.wasm) for convert() with mainContent: true, or says
// why it cannot.
export function createApi(instance, Transform, mainContentApi) {
    const m = bindInstance(instance);

    // Main content in this module, where it has it: the page, the text and
    // the work area in the heap, one after the other.
    function mainContentBytes(bytes) {
        if (typeof m.calls.fenwrack_main_content !== 'function')
            throw new Error('fenwrack: this module has no main content (wasm/fenwrack-main.wasm has it)');
        const n = bytes.length;
        const cap = m.calls.fenwrack_main_bound(n), workSize = m.calls.fenwrack_main_work_size(n);
        if (cap < 0 || workSize < 0) throw new RangeError('convert: main content takes pages of up to 2 GiB');
        const page = m.heap, text = align(page + n), work = align(text + cap);
        m.reserve(work + workSize - m.heap);
        m.memory.set(bytes, page);
        const made = m.calls.fenwrack_main_content(page, n, text, cap, work, workSize, 0);
        if (made < 0) throw refused();
        return m.memory.slice(text, text + made);
    }

    function mainContent(input) {
        if (typeof m.calls.fenwrack_main_content !== 'function') {
            if (mainContentApi === undefined)
                throw new Error('fenwrack: this module has no main content, and no main content module was given with it');
            return mainContentApi().mainContent(input);
        }
        if (inputKind(input, 'convert', mainContentMode) === 'bytes') {
            const text = mainContentBytes(input);
            return isBuffer(input) ? nodeBuffer.from(text.buffer, text.byteOffset, text.length) : text;
        }
        return new TextDecoder().decode(mainContentBytes(encoder.encode(input)));
    }

    function bound(n) {
        if (!Number.isSafeInteger(n) || n < 0) throw new RangeError(`bound: n must be a whole number of bytes, not ${n}`);
        const made = n <= 0xffffffff ? m.calls.fenwrack_bound(n) : -1;
        // Past what a 32-bit size can say: the same formula, n + n/5 + 255.
        return made >= 0 ? made : n + Math.floor(n / 5) + m.calls.fenwrack_bound(0);
    }

    function convertBytes(bytes, mode, put) {
        if (bytes.length <= m.window && mode.path < 0) {
            m.memory.set(bytes, m.input);
            const made = m.calls.fenwrack_convert(mode.value, m.input, bytes.length, m.output, m.calls.fenwrack_bound(bytes.length));
            if (made < 0) throw refused();
            put(m.memory.subarray(m.output, m.output + made));
            return;
        }
        startState(m, mode);
        feedBytes(m, bytes, put);
        finishState(m, put);
    }

    // Feeds text (whole characters: a surrogate pair is never cut) through
    // the module's state, a string window at a time; hands each piece's
    // UTF-8 text to put(layout, at, n).
    function feedText(text, put) {
        for (let from = 0; from < text.length; ) {
            let to = Math.min(text.length, from + stringWindow);
            if (to < text.length && isHighSurrogate(text.charCodeAt(to - 1))) to--;
            const layout = stringLayout(m, to - from);
            const n = encodeText(m, layout, text, from, to);
            const made = m.calls.fenwrack_feed(m.state, layout.utf8, n, layout.text, m.calls.fenwrack_bound(n));
            if (made < 0) throw refused();
            put(layout, layout.text, made);
            from = to;
        }
    }

    function finishText(put) {
        const layout = stringLayout(m, 0);
        const made = m.calls.fenwrack_finish(m.state, layout.text, m.calls.fenwrack_bound(0));
        if (made < 0) throw refused();
        put(layout, layout.text, made);
    }

    // A whole string's UTF-8 text, converted at once where it fits a string
    // window, else in windows through the state: put(layout, at, n, final).
    function convertText(text, mode, put) {
        if (text.length <= stringWindow && mode.path < 0) {
            const layout = stringLayout(m, text.length);
            const n = encodeText(m, layout, text, 0, text.length);
            const made = m.calls.fenwrack_convert(mode.value, layout.utf8, n, layout.text, m.calls.fenwrack_bound(n));
            if (made < 0) throw refused();
            put(layout, layout.text, made, true);
            return;
        }
        startState(m, mode);
        feedText(text, (layout, at, n) => put(layout, at, n, false));
        finishText((layout, at, n) => put(layout, at, n, true));
    }

    function convert(input, options) {
        const mode = parseOptions(options, 'convert', m);
        if (mode.main) return mainContent(input);
        if (inputKind(input, 'convert', mode) === 'bytes') {
            const out = byteCollector(isBuffer(input));
            convertBytes(input, mode, out.put);
            return out.result();
        }
        if (nodeBuffer !== null && input.length <= stringWindow && mode.path < 0) {
            // At once, as convertText does, without its pieces.
            const layout = stringLayout(m, input.length);
            const n = encodeText(m, layout, input, 0, input.length);
            const made = m.calls.fenwrack_convert(mode.value, layout.utf8, n, layout.text, m.calls.fenwrack_bound(n));
            if (made < 0) throw refused();
            return stringOfText(m, layout.units, layout.text, layout.text + made, true);
        }
        const decoder = textDecoder(m);
        let text = '';
        convertText(input, mode, (layout, at, n, final) => {
            text += decoder.decode(layout, at, n, final);
        });
        return text + decoder.finish();
    }

    function convertInto(input, output, options) {
        const mode = parseOptions(options, 'convertInto', m);
        const kind = inputKind(input, 'convertInto', mode);
        if (!isBytes(output)) throw new TypeError(`convertInto: output must be a Uint8Array, not ${describe(output)}`);
        if (isDetached(output)) throw new TypeError("convertInto: the output's ArrayBuffer is detached");
        if (kind === 'string') input = encoder.encode(input);
        const needed = bound(input.length);
        if (output.length < needed)
            throw new RangeError(`convertInto: output holds ${output.length} bytes; ${input.length} bytes of input ` +
                `need bound(${input.length}) = ${needed}`);
        // Output written over input not yet read would change it.
        if (input.buffer === output.buffer && input.length > m.window) input = input.slice();
        let at = 0;
        convertBytes(input, mode, (view) => {
            output.set(view, at);
            at += view.length;
        });
        return at;
    }

    function createConverter(options) {
        const mode = parseOptions(options, 'createConverter', m);
        const state = new Uint8Array(m.stateSize);
        startState(m, mode);
        state.set(m.memory.subarray(m.state, m.state + m.stateSize));
        let kind = null;
        let finished = false;
        let decoder = null;
        let asBuffer = false;
        // A string that ends in the first half of a surrogate pair keeps it
        // for the next, which may hold the second half.
        let heldHalf = '';

        // Runs step with this converter's state in the module.
        function withState(step) {
            m.memory.set(state, m.state);
            try {
                return step();
            } finally {
                state.set(m.memory.subarray(m.state, m.state + m.stateSize));
            }
        }

        function check(call, chunk) {
            if (finished) throw new Error(`${call}: the converter was finished`);
            if (chunk === undefined) return;
            const chunkKind = inputKind(chunk, call, mode);
            if (kind === null) {
                kind = chunkKind;
                if (kind === 'string') decoder = textDecoder(m);
                else asBuffer = isBuffer(chunk);
            } else if (chunkKind !== kind) {
                throw new TypeError(`${call}: this converter was fed ${kind === 'bytes' ? 'Uint8Arrays' : 'strings'}, ` +
                    `not ${chunkKind === 'bytes' ? 'a Uint8Array' : 'a string'}`);
            }
        }

        return {
            feed(chunk) {
                if (chunk === undefined) {
                    check('feed');
                    throw new TypeError('feed: input must be a Uint8Array or a string, not undefined');
                }
                check('feed', chunk);
                if (kind === 'bytes') {
                    const out = byteCollector(isBuffer(chunk));
                    withState(() => feedBytes(m, chunk, out.put));
                    return out.result();
                }
                let text = heldHalf + chunk;
                heldHalf = '';
                if (text.length !== 0 && isHighSurrogate(text.charCodeAt(text.length - 1))) {
                    heldHalf = text.slice(-1);
                    text = text.slice(0, -1);
                }
                let out = '';
                withState(() => feedText(text, (layout, at, n) => {
                    out += decoder.decode(layout, at, n, false);
                }));
                return out;
            },
            finish() {
                check('finish');
                finished = true;
                if (kind !== 'string') {
                    const out = byteCollector(asBuffer);
                    withState(() => finishState(m, out.put));
                    return out.result();
                }
                let out = '';
                withState(() => {
                    const put = (layout, at, n) => {
                        out += decoder.decode(layout, at, n, false);
                    };
                    feedText(heldHalf, put);
                    finishText((layout, at, n) => {
                        out += decoder.decode(layout, at, n, true);
                    });
                });
                return out + decoder.finish();
            },
        };
    }

    // WHATWG streams: Uint8Array chunks in, Uint8Array chunks out (strings
    // in UTF-8 mode give strings), as fetch().body gives and takes them.
    function createTransformStream(options) {
        const converter = createConverter(options);
        return new TransformStream({
            transform(chunk, controller) {
                const text = converter.feed(chunk);
                if (text.length !== 0) controller.enqueue(text);
            },
            flush(controller) {
                const text = converter.finish();
                if (text.length !== 0) controller.enqueue(text);
            },
        });
    }

    function createNodeTransform(options) {
        if (Transform === undefined) throw new TypeError('createNodeTransform: Node streams are not here; use createTransformStream');
        const converter = createConverter(options);
        return new Transform({
            transform(chunk, encoding, callback) {
                let text;
                try {
                    text = converter.feed(chunk);
                } catch (error) {
                    callback(error);
                    return;
                }
                callback(null, text.length !== 0 ? text : undefined);
            },
            flush(callback) {
                let text;
                try {
                    text = converter.finish();
                } catch (error) {
                    callback(error);
                    return;
                }
                callback(null, text.length !== 0 ? text : undefined);
            },
        });
    }

    function info() {
        return {
            version: m.version,
            copyright: m.copyright,
            simd: m.chunkPaths.includes('simd128'),
            chunkPaths: m.chunkPaths.slice(),
            stateSize: m.stateSize,
            window: m.window,
            stringWindow,
            memoryBytes: m.calls.memory.buffer.byteLength,
        };
    }

    return { convert, convertInto, createConverter, createTransformStream, createNodeTransform, bound, info, mainContent };
}
