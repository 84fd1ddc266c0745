'use strict';
// Made from core.mjs by scripts/generate.mjs: edit that file instead.
// The calls of the package over one instance of a fenwrack module, for every
// entry point (Node's ESM and CommonJS, browsers).  The module keeps one
// state and a fixed input and output window in its memory; every call copies
// its input into the window (a window at a time for long inputs), converts,
// and copies the text out.  A converter keeps its own state here, in
// JavaScript, and copies it into the module for each call, so any number of
// conversions can be open at once and none needs freeing.
//
// lib/core.cjs is made from this file by scripts/generate.mjs: no imports
// here, and every export is a top-level "export function" or "export const".

// The mode values and the reader-text flag of fenwrack.h.
const modeValues = Object.freeze({ ascii: 0, ansi: 1, utf8: 2 });
const readerTextFlag = 0x100;
const modeList = '"ascii", "ansi" or "utf8"';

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

function simdSupported() {
    return typeof WebAssembly === 'object' && WebAssembly.validate(simdProbe);
}

// The file of the package's wasm/ folder for this engine.
function moduleFileName() {
    return simdSupported() ? 'fenwrack-simd.wasm' : 'fenwrack.wasm';
}

const encoder = new TextEncoder();

function describe(value) {
    if (value === null) return 'null';
    if (typeof value !== 'object') return typeof value;
    return Object.prototype.toString.call(value).slice(8, -1);
}

// A Uint8Array (a Buffer too) of any realm.
function isBytes(value) {
    return ArrayBuffer.isView(value) && Object.prototype.toString.call(value) === '[object Uint8Array]';
}

function cString(memory, at) {
    let end = at;
    while (memory[end] !== 0) end++;
    return new TextDecoder().decode(memory.subarray(at, end));
}

// The module's exports and the places in its memory.  Nothing in the module
// grows its memory, so one view of it serves for good.
function bindInstance(instance) {
    const calls = instance.exports;
    const memory = new Uint8Array(calls.memory.buffer);
    const chunkPaths = [];
    for (let row = 0, name; (name = calls.fenwrack_wasm_chunk_path_name(row)) !== 0; row++)
        chunkPaths.push(cString(memory, name));
    const input = calls.fenwrack_wasm_input();
    const window = calls.fenwrack_wasm_window();
    return {
        calls,
        memory,
        state: calls.fenwrack_wasm_state(),
        stateSize: calls.fenwrack_state_size(),
        input,
        window,
        inputView: memory.subarray(input, input + window),
        output: calls.fenwrack_wasm_output(),
        version: cString(memory, calls.fenwrack_version()),
        chunkPaths,
    };
}

// The options of every call: { mode = "utf8", readerText = false }, and for
// the tests chunkPath, a row of the chunk-path table by name.
function parseOptions(options, call, m) {
    if (options === undefined) options = {};
    else if (options === null || typeof options !== 'object')
        throw new TypeError(`${call}: options must be an object, not ${describe(options)}`);
    const mode = options.mode === undefined ? 'utf8' : options.mode;
    if (typeof mode !== 'string') throw new TypeError(`${call}: mode must be a string, ${modeList}, not ${describe(mode)}`);
    if (!Object.hasOwn(modeValues, mode)) throw new RangeError(`${call}: unknown mode ${JSON.stringify(mode)}: use ${modeList}`);
    const readerText = options.readerText === undefined ? false : options.readerText;
    if (typeof readerText !== 'boolean')
        throw new TypeError(`${call}: readerText must be true or false, not ${describe(readerText)}`);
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
function inputKind(input, call, mode) {
    if (isBytes(input)) return 'bytes';
    if (typeof input === 'string') {
        if (!mode.utf8)
            throw new TypeError(`${call}: a string converts in UTF-8 mode only; give ascii and ansi mode a Uint8Array`);
        return 'string';
    }
    throw new TypeError(`${call}: input must be a Uint8Array or a string, not ${describe(input)}`);
}

// Sets up the module's state for a conversion in mode.
function startState(m, mode) {
    m.calls.fenwrack_init(m.state, mode.value);
    if (mode.path >= 0) m.calls.fenwrack_wasm_use_chunk_path(m.state, mode.path);
}

// Converts n bytes already in the input window through the module's state,
// and hands the text to put as a view of the module's memory, good until the
// next call.
function feedWindow(m, n, put) {
    const made = m.calls.fenwrack_feed(m.state, m.input, n, m.output, m.calls.fenwrack_bound(n));
    if (made < 0) throw new Error('fenwrack: the module refused its own state');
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

// encodeInto writes whole characters only, so a window never cuts one.
function feedString(m, text, put) {
    while (text.length !== 0) {
        const { read, written } = encoder.encodeInto(text, m.inputView);
        feedWindow(m, written, put);
        text = text.slice(read);
    }
}

function finishState(m, put) {
    const made = m.calls.fenwrack_finish(m.state, m.output, m.calls.fenwrack_bound(0));
    if (made < 0) throw new Error('fenwrack: the module refused its own state');
    put(m.memory.subarray(m.output, m.output + made));
}

// Collects the pieces of text for a call's result.
function byteCollector() {
    const pieces = [];
    let length = 0;
    return {
        put(view) {
            if (view.length === 0) return;
            pieces.push(view.slice());
            length += view.length;
        },
        result() {
            if (pieces.length === 1) return pieces[0];
            const all = new Uint8Array(length);
            let at = 0;
            for (const piece of pieces) {
                all.set(piece, at);
                at += piece.length;
            }
            return all;
        },
    };
}

// A BOM at the start is text like any other: it is kept.
function newDecoder() {
    return new TextDecoder('utf-8', { ignoreBOM: true });
}

function stringCollector(decoder) {
    let text = '';
    return {
        put(view) {
            if (view.length !== 0) text += decoder.decode(view, { stream: true });
        },
        result() {
            return text;
        },
        end() {
            text += decoder.decode();
            return text;
        },
    };
}

function isHighSurrogate(code) {
    return code >= 0xd800 && code <= 0xdbff;
}

// The calls over one module instance (a WebAssembly.Instance), with Node's
// stream.Transform for createNodeTransform where there is one.
function createApi(instance, Transform) {
    const m = bindInstance(instance);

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
            put(m.memory.subarray(m.output, m.output + made));
            return;
        }
        startState(m, mode);
        feedBytes(m, bytes, put);
        finishState(m, put);
    }

    function convertString(text, mode, put) {
        if (text.length * 3 <= m.window && mode.path < 0) {
            const { written } = encoder.encodeInto(text, m.inputView);
            const made = m.calls.fenwrack_convert(mode.value, m.input, written, m.output, m.calls.fenwrack_bound(written));
            put(m.memory.subarray(m.output, m.output + made));
            return;
        }
        startState(m, mode);
        feedString(m, text, put);
        finishState(m, put);
    }

    function convert(input, options) {
        const mode = parseOptions(options, 'convert', m);
        if (inputKind(input, 'convert', mode) === 'bytes') {
            const out = byteCollector();
            convertBytes(input, mode, out.put);
            return out.result();
        }
        const out = stringCollector(newDecoder());
        convertString(input, mode, out.put);
        return out.end();
    }

    function convertInto(input, output, options) {
        const mode = parseOptions(options, 'convertInto', m);
        const kind = inputKind(input, 'convertInto', mode);
        if (!isBytes(output)) throw new TypeError(`convertInto: output must be a Uint8Array, not ${describe(output)}`);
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
                if (kind === 'string') decoder = newDecoder();
            } else if (chunkKind !== kind) {
                throw new TypeError(`${call}: this converter was fed ${kind === 'bytes' ? 'Uint8Arrays' : 'strings'}, ` +
                    `not ${chunkKind === 'bytes' ? 'a Uint8Array' : 'a string'}`);
            }
        }

        return {
            feed(chunk) {
                check('feed', chunk);
                if (chunk === undefined) throw new TypeError('feed: input must be a Uint8Array or a string, not undefined');
                if (kind === 'bytes') {
                    const out = byteCollector();
                    withState(() => feedBytes(m, chunk, out.put));
                    return out.result();
                }
                let text = heldHalf + chunk;
                heldHalf = '';
                if (text.length !== 0 && isHighSurrogate(text.charCodeAt(text.length - 1))) {
                    heldHalf = text.slice(-1);
                    text = text.slice(0, -1);
                }
                const out = stringCollector(decoder);
                withState(() => feedString(m, text, out.put));
                return out.result();
            },
            finish() {
                check('finish');
                finished = true;
                if (kind !== 'string') {
                    const out = byteCollector();
                    withState(() => finishState(m, out.put));
                    return out.result();
                }
                const out = stringCollector(decoder);
                withState(() => {
                    feedString(m, heldHalf, out.put);
                    finishState(m, out.put);
                });
                return out.end();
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
            simd: m.chunkPaths.includes('simd128'),
            chunkPaths: m.chunkPaths.slice(),
            stateSize: m.stateSize,
            window: m.window,
            memoryBytes: m.calls.memory.buffer.byteLength,
        };
    }

    return { convert, convertInto, createConverter, createTransformStream, createNodeTransform, bound, info };
}

module.exports = { simdSupported, moduleFileName, createApi };
