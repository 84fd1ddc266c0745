// The package against the usual JavaScript ways of turning HTML into text,
// in one Node process, on the real pages of ../shared/corpus: MB/s and
// ratios, medians of interleaved rounds.  Then the growth of the time with
// the input on inputs built to be slow, and the modules' sizes.
//
//   cd js/bench && npm ci && node --expose-gc bench.mjs [--rounds N] [--pages PAGES] [--python-module DIR] [--quick]
//
// PAGES is a .tar.xz archive of pages, a folder of them, or a file that
// lists their paths, one a line.  The Rust API docs: 300 pages of the API of
// std, core and alloc in rustup's stable docs, of more than 2 KB (the
// redirecting stubs left out), a fixed sample:
//   find ~/.rustup/toolchains/stable-*/share/doc/rust/html/{std,core,alloc} -name '*.html' -size +2k | sort > /tmp/api
//   shuf -n 300 --random-source=<(yes) /tmp/api > /tmp/rust-api.list
// The Rust books and API pages: the mdbook and rustdoc sets of
// tests/reader/page_sets.py (450 pages, mostly the books' prose):
//   tests/reader/page_sets.py /tmp/sets && grep -P '^(rustdoc|mdbook)\t' /tmp/sets/pages.tsv | cut -f2 > /tmp/rust.list
//   node --expose-gc bench.mjs --pages /tmp/rust-api.list
// --quick times the package and regex + entities only, and skips the
// inputs built to be slow.
//
// The native library is timed through its Python module (the CMake build's
// build/python, or --python-module DIR) in a Python process of its own, run
// between the Node rounds: the same pages, one fenwrack.convert call each.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { cpus, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

import * as cheerio from 'cheerio';
import { decodeHTML } from 'entities';
import he from 'he';
import { decode as decodeEntities } from 'html-entities';
import { convert as htmlToText } from 'html-to-text';
import { parse as parseHtml } from 'node-html-parser';
import striptags from 'striptags';

const here = path.dirname(fileURLToPath(import.meta.url));
const packageDir = path.dirname(here);
const projectDir = path.dirname(packageDir);

function option(name, fallback) {
    const at = process.argv.indexOf(name);
    return at > 0 ? process.argv[at + 1] : fallback;
}
const rounds = Number(option('--rounds', 7));
const archive = option('--pages', path.join(projectDir, '..', 'shared', 'corpus', 'real-html.tar.xz'));
const pythonModule = option('--python-module', path.join(projectDir, 'build', 'python'));

const { load } = await import(path.join(packageDir, 'lib', 'node.mjs'));
const { randomSource, realPages } = await import(path.join(packageDir, 'test', 'helpers.mjs'));
const quick = process.argv.includes('--quick');
const wasmFile = (name) => readFileSync(path.join(packageDir, 'wasm', name));
const simd = load(wasmFile('fenwrack-simd.wasm'));
const scalar = load(wasmFile('fenwrack.wasm'));

function pagesOf(source) {
    if (source.endsWith('.tar.xz')) return realPages(source).map((page) => page.bytes);
    let files;
    if (statSync(source).isDirectory()) {
        files = [];
        (function walk(folder) {
            for (const entry of readdirSync(folder).sort()) {
                const file = path.join(folder, entry);
                if (statSync(file).isDirectory()) walk(file);
                else files.push(file);
            }
        })(source);
    } else {
        files = readFileSync(source, 'utf8').split('\n').filter((line) => line !== '');
    }
    return files.map((file) => new Uint8Array(readFileSync(file)));
}
const pages = pagesOf(archive);
const texts = pages.map((bytes) => new TextDecoder().decode(bytes));
const totalBytes = pages.reduce((sum, bytes) => sum + bytes.length, 0);

const tagPattern = /<[^>]*>/g;
// Each way turns one page (its bytes and its text as a string) into text.
const allWays = [
    ['fenwrack, SIMD file, Uint8Array', (bytes) => simd.convert(bytes)],
    ['fenwrack, SIMD file, string', (bytes, text) => simd.convert(text)],
    ['fenwrack, scalar file, Uint8Array', (bytes) => scalar.convert(bytes)],
    ['fenwrack, scalar file, string', (bytes, text) => scalar.convert(text)],
    ['fenwrack, SIMD file, reader text', (bytes) => simd.convert(bytes, { readerText: true })],
    ['regex + entities', (bytes, text) => decodeHTML(text.replace(tagPattern, ''))],
    ['regex + html-entities', (bytes, text) => decodeEntities(text.replace(tagPattern, ''))],
    ['striptags + he', (bytes, text) => he.decode(striptags(text))],
    ['html-to-text', (bytes, text) => htmlToText(text, { wordwrap: false })],
    ['node-html-parser .text', (bytes, text) => parseHtml(text).text],
    ['cheerio .text()', (bytes, text) => cheerio.load(text).text()],
];
const ways = quick ? allWays.filter(([name]) => name.startsWith('fenwrack') || name === 'regex + entities') : allWays;

// Each timing starts after a full collection where Node allows one (node
// --expose-gc), so that no way pays for the garbage of the one before.
const collect = globalThis.gc ?? (() => {});

// And after a pass over the first pages untimed.
function timeAllPages(run) {
    collect();
    for (let i = 0; i < 20; i++) run(pages[i], texts[i]);
    const started = process.hrtime.bigint();
    for (let i = 0; i < pages.length; i++) run(pages[i], texts[i]);
    return Number(process.hrtime.bigint() - started) / 1e9;
}

// The native library: the same pages through the Python module, timed in
// Python with the pages already in memory, in one Python process that waits
// for each round's turn (a new process each round slowed the way after it).
const pythonTimer = `
import sys, time, fenwrack
pages = [open(p, 'rb').read() for p in sys.argv[1:]]
for page in pages: fenwrack.convert(page, 'utf8')
for line in sys.stdin:
    started = time.perf_counter()
    for page in pages: fenwrack.convert(page, 'utf8')
    print(time.perf_counter() - started, flush=True)
`;
function startNative() {
    const dir = mkdtempSync(path.join(tmpdir(), 'fenwrack-bench-pages-'));
    const files = pages.map((bytes, i) => {
        const file = path.join(dir, `${i}.html`);
        writeFileSync(file, bytes);
        return file;
    });
    const child = spawn('/usr/bin/python3', ['-c', pythonTimer, ...files], {
        env: { ...process.env, PYTHONPATH: pythonModule }, stdio: ['pipe', 'pipe', 'ignore'],
    });
    const answers = [];
    let waiting = null;
    let buffered = '';
    let ended = false;
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (data) => {
        buffered += data;
        for (let at; (at = buffered.indexOf('\n')) >= 0; buffered = buffered.slice(at + 1)) answers.push(Number(buffered.slice(0, at)));
        if (waiting !== null && answers.length !== 0) waiting(answers.shift());
    });
    child.on('close', () => {
        ended = true;
        rmSync(dir, { recursive: true, force: true });
        if (waiting !== null) waiting(null);
    });
    return {
        round() {
            if (ended) return Promise.resolve(null);
            return new Promise((resolve) => {
                waiting = (value) => {
                    waiting = null;
                    resolve(value);
                };
                child.stdin.write('\n');
            });
        },
        stop() {
            child.stdin.end();
        },
    };
}

const median = (values) => {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
};

const cpu = cpus()[0]?.model ?? 'unknown CPU';
let cpuDetail = '';
try {
    const info = readFileSync('/proc/cpuinfo', 'utf8');
    const field = (name) => info.match(new RegExp(`^${name}\\s*:\\s*(.*)$`, 'm'))?.[1];
    cpuDetail = `, family ${field('cpu family')} model ${field('model')}, ${/\bavx512bw\b/.test(info) ? 'AVX-512' : /\bavx2\b/.test(info) ? 'AVX2' : 'no AVX2'}`;
} catch {}
console.log(`${pages.length} pages, ${(totalBytes / 1e6).toFixed(2)} MB; Node ${process.version}; ${cpu}${cpuDetail}; ${rounds} rounds`);

// Interleaved rounds: every way once in each round, after one warm-up round,
// in an order of its own each round (seeded), so that no way always runs in
// the same place or after the same way: a way runs a few per cent faster or
// slower after some others, which rounds that only start one way further on
// keep.
const seconds = new Map(ways.map(([name]) => [name, []]));
seconds.set('native library (Python module)', []);
const native = startNative();
const order = [...ways, ['native library (Python module)', null]];
const shuffle = randomSource(0x5eed);
for (let round = 0; round <= rounds; round++) {
    for (let k = order.length - 1; k > 0; k--) {
        const j = Math.floor(shuffle() * (k + 1));
        [order[k], order[j]] = [order[j], order[k]];
    }
    for (const [name, run] of order) {
        const s = run === null ? await native.round() : timeAllPages(run);
        if (round > 0 && s !== null) seconds.get(name).push(s);
    }
}
native.stop();

const mbps = (name) => totalBytes / 1e6 / median(seconds.get(name));
const baseline = mbps('regex + entities');
console.log('\n| way | MB/s | min-max MB/s | x regex + entities |');
console.log('| --- | --- | --- | --- |');
for (const [name, values] of seconds) {
    if (values.length === 0) {
        console.log(`| ${name} | not measured: no module at ${pythonModule} | | |`);
        continue;
    }
    const rate = mbps(name);
    const low = totalBytes / 1e6 / Math.max(...values);
    const high = totalBytes / 1e6 / Math.min(...values);
    console.log(`| ${name} | ${rate.toFixed(0)} | ${low.toFixed(0)}-${high.toFixed(0)} | ${(rate / baseline).toFixed(2)} |`);
}
const ratio = (a, b) => (mbps(a) / mbps(b)).toFixed(2);
console.log(`\nSIMD file / scalar file: ${ratio('fenwrack, SIMD file, Uint8Array', 'fenwrack, scalar file, Uint8Array')} (Uint8Array), ` +
    `${ratio('fenwrack, SIMD file, string', 'fenwrack, scalar file, string')} (string)`);
console.log(`SIMD file / regex + entities: ${ratio('fenwrack, SIMD file, Uint8Array', 'regex + entities')} (Uint8Array), ` +
    `${ratio('fenwrack, SIMD file, string', 'regex + entities')} (string)`);

// Inputs built to be slow: the time for n, 2n and 4n characters, and each
// doubling's ratio (2 for time in proportion to the length, 4 for its square).
function timeOnce(run, input, bytes) {
    collect();
    let repeats = 0;
    const started = process.hrtime.bigint();
    let elapsed = 0;
    do {
        run(bytes, input);
        repeats++;
        elapsed = Number(process.hrtime.bigint() - started) / 1e6;
    } while (elapsed < 50);
    return elapsed / repeats;
}
const hostile = [
    ["'a<'.repeat(n/2)", (n) => 'a<'.repeat(n / 2)],
    ["'<'.repeat(n)", (n) => '<'.repeat(n)],
    ["'&'.repeat(n)", (n) => '&'.repeat(n)],
    ["'&a'.repeat(n/2)", (n) => '&a'.repeat(n / 2)],
    ["'<script>'.repeat(n/8)", (n) => '<script>'.repeat(n / 8)],
    ["'<!--'.repeat(n/4)", (n) => '<!--'.repeat(n / 4)],
];
const sizes = [10000, 20000, 40000];
const growthWays = [
    ['fenwrack, SIMD file', (bytes) => simd.convert(bytes)],
    ['fenwrack, SIMD file, reader text', (bytes) => simd.convert(bytes, { readerText: true })],
    ['fenwrack, scalar file', (bytes) => scalar.convert(bytes)],
    ...ways.filter(([name]) => !name.startsWith('fenwrack')),
];
if (!quick) hostileInputs();
function hostileInputs() {
console.log('\n| input | way | 10k chars, ms | 20k, ms | 40k, ms | 20k/10k | 40k/20k |');
console.log('| --- | --- | --- | --- | --- | --- | --- |');
for (const [inputName, make] of hostile) {
    for (const [name, run] of growthWays) {
        const times = sizes.map((n) => {
            const text = make(n);
            return median([0, 1, 2].map(() => timeOnce(run, text, new TextEncoder().encode(text))));
        });
        const show = (t) => (t < 1 ? t.toFixed(4) : t.toFixed(1));
        console.log(`| ${inputName} | ${name} | ${times.map(show).join(' | ')} | ${(times[1] / times[0]).toFixed(2)} | ` +
            `${(times[2] / times[1]).toFixed(2)} |`);
    }
    if (inputName !== "'a<'.repeat(n/2)" && !process.argv.includes('--all-hostile')) break;
}

// The fenwrack ways alone on every hostile input, from 2 to 8 MB: all past
// the 1 MiB window, so each size is converted the same way, into one output
// buffer (convertInto), so that what grows is the conversion's time, not the
// allocator's.
console.log('\n| input | fenwrack way | 2 MB, ms | 4 MB, ms | 8 MB, ms | 4M/2M | 8M/4M |');
console.log('| --- | --- | --- | --- | --- | --- | --- |');
for (const [inputName, make] of hostile) {
    for (const [name, api, options] of [['fenwrack, SIMD file', simd, {}],
        ['fenwrack, SIMD file, reader text', simd, { readerText: true }], ['fenwrack, scalar file', scalar, {}]]) {
        const output = new Uint8Array(api.bound(8e6));
        const run = (bytes) => api.convertInto(bytes, output, options);
        const times = [2e6, 4e6, 8e6].map((n) => {
            const text = make(n);
            return median([0, 1, 2, 3, 4].map(() => timeOnce(run, text, new TextEncoder().encode(text))));
        });
        console.log(`| ${inputName} | ${name} | ${times.map((t) => t.toFixed(2)).join(' | ')} | ` +
            `${(times[1] / times[0]).toFixed(2)} | ${(times[2] / times[1]).toFixed(2)} |`);
    }
}

}

console.log('\n| file | bytes | gzipped (zlib, level 9) | compile and start, ms (median of 21) |');
console.log('| --- | --- | --- | --- |');
for (const name of ['fenwrack-simd.wasm', 'fenwrack.wasm', 'fenwrack-main.wasm']) {
    const bytes = wasmFile(name);
    const start = median(Array.from({ length: 21 }, () => {
        const started = process.hrtime.bigint();
        new WebAssembly.Instance(new WebAssembly.Module(bytes), {}).exports.fenwrack_wasm_start();
        return Number(process.hrtime.bigint() - started) / 1e6;
    }));
    console.log(`| ${name} | ${bytes.length} | ${gzipSync(bytes, { level: 9 }).length} | ${start.toFixed(2)} |`);
}
