// What the package's tests share: both modules, the native library's test
// program (build/tests/chunked_convert) as the reference, the real pages of
// the shared corpus, and seeded random piece sizes.
//
// FENWRACK_CHUNKED_CONVERT and FENWRACK_REAL_PAGES name the program and the
// archive (defaults: the release build's, and ../shared/corpus beside the
// project).  Where either is missing the tests that need it are skipped,
// unless FENWRACK_JS_REQUIRE_ALL is set (scripts/test sets it).
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { load } from '../lib/node.mjs';

export const packageDir = fileURLToPath(new URL('..', import.meta.url));
export const projectDir = path.dirname(packageDir);

export const chunkedConvert = process.env.FENWRACK_CHUNKED_CONVERT ?? path.join(projectDir, 'build', 'tests', 'chunked_convert');
export const realPagesArchive = process.env.FENWRACK_REAL_PAGES ??
    path.join(projectDir, '..', 'shared', 'corpus', 'real-html.tar.xz');

// The reason a test that needs file cannot run, or null.  With
// FENWRACK_JS_REQUIRE_ALL set a missing file is a failure instead.
export function missing(file, what) {
    if (existsSync(file)) return null;
    const reason = `${what} not found at ${file}`;
    if (process.env.FENWRACK_JS_REQUIRE_ALL) throw new Error(reason);
    return reason;
}

export const modes = ['ascii', 'ansi', 'utf8'];
// Every mode, without and with reader text.
export const everyMode = modes.flatMap((mode) => [{ mode, readerText: false }, { mode, readerText: true }]);

export function modeName({ mode, readerText }) {
    return readerText ? `${mode} reader text` : mode;
}

// Both files of the package, loaded side by side.
export const simdModule = load(readFileSync(path.join(packageDir, 'wasm', 'fenwrack-simd.wasm')));
export const scalarModule = load(readFileSync(path.join(packageDir, 'wasm', 'fenwrack.wasm')));

// Each module with each row of its chunk-path table: [name, api, chunkPath].
export const everyRow = [
    ...simdModule.info().chunkPaths.map((row) => [`simd file, ${row} row`, simdModule, row]),
    ...scalarModule.info().chunkPaths.map((row) => [`scalar file, ${row} row`, scalarModule, row]),
];

// The native library's conversion of bytes, as Uint8Arrays.
export function nativeConvert(bytes, { mode, readerText }, pieceSizes = []) {
    const args = [...(readerText ? ['--reader-text'] : []), mode, ...pieceSizes.map(String)];
    return new Promise((resolve, reject) => {
        const child = spawn(chunkedConvert, args, { stdio: ['pipe', 'pipe', 'inherit'] });
        const out = [];
        child.stdout.on('data', (data) => out.push(data));
        child.on('error', reject);
        child.on('close', (status) => {
            if (status !== 0) reject(new Error(`${chunkedConvert} ${args.join(' ')} exited with ${status}`));
            else resolve(new Uint8Array(Buffer.concat(out)));
        });
        child.stdin.on('error', reject);
        child.stdin.end(bytes);
    });
}

// Runs the tasks (functions giving promises), limit at a time, in order.
export async function inTurn(tasks, limit = 8) {
    const results = new Array(tasks.length);
    let next = 0;
    async function worker() {
        while (next < tasks.length) {
            const i = next++;
            results[i] = await tasks[i]();
        }
    }
    await Promise.all(Array.from({ length: Math.min(limit, tasks.length) }, worker));
    return results;
}

// The pages of the archive: [{ name, bytes }], in name order.
const pagesOf = new Map();
export function realPages(archive = realPagesArchive) {
    if (pagesOf.has(archive)) return pagesOf.get(archive);
    const dir = mkdtempSync(path.join(tmpdir(), 'fenwrack-pages-'));
    try {
        execFileSync('tar', ['-xJf', archive, '-C', dir]);
        const found = [];
        (function walk(folder) {
            for (const entry of readdirSync(folder).sort()) {
                const file = path.join(folder, entry);
                if (statSync(file).isDirectory()) walk(file);
                else found.push({ name: path.relative(dir, file), bytes: new Uint8Array(readFileSync(file)) });
            }
        })(dir);
        pagesOf.set(archive, found);
    } finally {
        rmSync(dir, { recursive: true, force: true });
    }
    return pagesOf.get(archive);
}

// A small seeded generator (mulberry32), so that a failure repeats.
export function randomSource(seed) {
    let a = seed >>> 0;
    return function next() {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

// bytes cut into pieces of random sizes: mostly short, some long, so that
// cuts fall inside references, tags and chunks and whole chunks still run.
export function randomPieces(bytes, random) {
    const pieces = [];
    for (let at = 0; at < bytes.length; ) {
        const longest = random() < 0.2 ? 5000 : 200;
        const n = Math.min(bytes.length - at, 1 + Math.floor(random() * longest));
        pieces.push(bytes.subarray(at, at + n));
        at += n;
    }
    return pieces;
}

export function concat(chunks) {
    return new Uint8Array(Buffer.concat(chunks.map((chunk) => (typeof chunk === 'string' ? Buffer.from(chunk) : chunk))));
}

// Whether two Uint8Arrays hold the same bytes; with the first difference
// shown on failure by assertSameBytes.
export function firstDifference(got, expected) {
    const n = Math.min(got.length, expected.length);
    for (let i = 0; i < n; i++) if (got[i] !== expected[i]) return i;
    return got.length === expected.length ? -1 : n;
}

export function assertSameBytes(got, expected, what) {
    const at = firstDifference(got, expected);
    if (at < 0) return;
    const show = (bytes) => JSON.stringify(Buffer.from(bytes.subarray(Math.max(0, at - 40), at + 40)).toString('latin1'));
    throw new Error(`${what}: ${got.length} bytes against ${expected.length}, first difference at ${at}\n` +
        `  got      ${show(got)}\n  expected ${show(expected)}`);
}

const contentTypes = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
    '.wasm': 'application/wasm' };

// A server of the files under root on 127.0.0.1, on a port of its own
// (folders give their index.html); route(url, response) answers first and
// says whether it did.
export function serveFiles(root, route = () => false) {
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://127.0.0.1');
        if (route(url, response)) return;
        let file = path.join(root, path.normalize(decodeURIComponent(url.pathname)));
        if (file.endsWith(path.sep)) file = path.join(file, 'index.html');
        if (!file.startsWith(root + path.sep)) {
            response.writeHead(403).end();
            return;
        }
        try {
            const body = readFileSync(file);
            response.writeHead(200, { 'Content-Type': contentTypes[path.extname(file)] ?? 'application/octet-stream' });
            response.end(body);
        } catch {
            response.writeHead(404).end();
        }
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Chromium: FENWRACK_CHROMIUM, or chromium on PATH.
export function findChromium() {
    if (process.env.FENWRACK_CHROMIUM) return process.env.FENWRACK_CHROMIUM;
    for (const name of ['chromium', 'chromium-browser']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {}
    }
    return '/usr/bin/chromium';
}

// Headless Chromium through puppeteer-core, on a profile of its own that
// goes when it closes.
export async function launchChromium(executablePath) {
    const { default: puppeteer } = await import('puppeteer-core');
    const profile = mkdtempSync(path.join(tmpdir(), 'fenwrack-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const browser = await puppeteer.launch({ executablePath, headless: true, userDataDir: profile, args });
    const close = browser.close.bind(browser);
    browser.close = async () => {
        await close();
        rmSync(profile, { recursive: true, force: true });
    };
    return browser;
}

// The package as npm packs it, installed from its tarball into a new scratch
// project: { project, installed, tarball, files }.  The caller removes
// project when done.
export function installPackedPackage() {
    const project = mkdtempSync(path.join(tmpdir(), 'fenwrack-npm-'));
    const npm = (args, cwd) => execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'], { cwd, encoding: 'utf8' });
    const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', project], packageDir));
    writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'scratch', private: true }));
    npm(['install', path.join(project, packed.filename)], project);
    return {
        project,
        installed: path.join(project, 'node_modules', 'fenwrack'),
        tarball: path.join(project, packed.filename),
        files: packed.files.map((f) => f.path).sort(),
    };
}
