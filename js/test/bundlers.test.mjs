// The package as bundlers take it, with no configuration of theirs for it:
// the packed tarball installed into a scratch project, one small page that
// converts a string and bytes built by esbuild (ESM and IIFE), Rollup with
// node-resolve, vite build and webpack 5, and served by Vite's dev server;
// each page is opened in headless Chromium from 127.0.0.1, and its texts are
// the native library's.  The bundles that esbuild (ESM and CommonJS) and
// webpack make for Node run under Node from a folder of their own.
//
// The bundlers are test/bundlers/'s packages (npm ci there); Chromium is
// FENWRACK_CHROMIUM or chromium on PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import {
    chunkedConvert, findChromium, installPackedPackage, launchChromium, missing, nativeConvert, packageDir, serveFiles,
} from './helpers.mjs';

const bundlersDir = path.join(packageDir, 'test', 'bundlers');
const chromium = findChromium();
const skip = missing(chromium, 'Chromium') ?? missing(chunkedConvert, 'the native test program chunked_convert') ??
    missing(path.join(bundlersDir, 'node_modules', 'vite'), 'the bundlers (npm ci in js/test/bundlers)') ?? false;

// The page's script: no top-level await, so that IIFE and CommonJS bundles
// can hold it.
const html = '<p class="x">Caf&eacute; &amp; cr&egrave;me &mdash; &#x1F600; \u00e9\u4e2d</p>' +
    '<script>if (a < b) x();</script>AT&T &nGt;<br>tail';
const script = (from) => `import { init, convert, info } from '${from}';
const html = ${JSON.stringify(html)};
function report(result) {
    if (typeof document === 'object') {
        globalThis.fenwrackResult = result;
        document.body.dataset.done = 'true';
    } else {
        console.log(JSON.stringify(result));
    }
}
init().then(() => report({
    text: convert(html, { readerText: true }),
    bytes: Array.from(convert(new TextEncoder().encode(html), { mode: 'ansi' })),
    simd: info().simd,
}), (error) => report({ error: String(error && error.message || error) }));
`;

// fenwrack/inline, ready at import: no init.
const inlineScript = `import { convert, info } from 'fenwrack/inline';
const html = ${JSON.stringify(html)};
globalThis.fenwrackResult = {
    text: convert(html, { readerText: true }),
    bytes: Array.from(convert(new TextEncoder().encode(html), { mode: 'ansi' })),
    simd: info().simd,
};
document.body.dataset.done = 'true';
`;

const page = (script, module) => `<!doctype html><html><head><meta charset="utf-8"><title>bundle</title></head>
<body><script ${module ? 'type="module" ' : ''}src="${script}"></script></body></html>`;

// What a bundle's folder holds, gzipped: its scripts, and its modules.
function bundleSizes(folder) {
    const sum = { js: 0, wasm: 0 };
    (function walk(dir) {
        for (const entry of readdirSync(dir, { withFileTypes: true })) {
            const file = path.join(dir, entry.name);
            if (entry.isDirectory()) walk(file);
            else if (/\.m?js$/.test(entry.name)) sum.js += gzipSync(readFileSync(file), { level: 9 }).length;
            else if (entry.name.endsWith('.wasm')) sum.wasm += gzipSync(readFileSync(file), { level: 9 }).length;
        }
    })(folder);
    return `scripts ${(sum.js / 1000).toFixed(1)} KB gzipped` + (sum.wasm ? `, modules ${(sum.wasm / 1000).toFixed(1)} KB` : '');
}

test('bundlers: esbuild, Rollup, Vite (dev server and build), webpack, and bundles for Node', { skip, timeout: 240000 }, async (t) => {
    const bundlers = createRequire(path.join(bundlersDir, 'package.json'));
    const load = (name) => import(pathToFileURL(bundlers.resolve(name)).href);
    const esbuild = await load('esbuild');
    const { rollup } = await load('rollup');
    const { nodeResolve } = await load('@rollup/plugin-node-resolve');
    const vite = await load('vite');
    const webpack = (await load('webpack')).default;

    const { project, installed } = installPackedPackage();
    const scratch = mkdtempSync(path.join(tmpdir(), 'fenwrack-bundles-'));
    let server = null;
    let devServer = null;
    let browser = null;
    t.after(async () => {
        await browser?.close();
        await devServer?.close();
        server?.close();
        rmSync(project, { recursive: true, force: true });
        rmSync(scratch, { recursive: true, force: true });
    });
    mkdirSync(path.join(project, 'src'));
    const entry = path.join(project, 'src', 'main.js');
    writeFileSync(entry, script('fenwrack'));
    // The recipe for Vite with the module as a file of its own.
    writeFileSync(path.join(project, 'src', 'asset.js'), script('fenwrack/browser'));
    writeFileSync(path.join(project, 'index.html'), page('/src/asset.js', true));
    const dist = (name) => path.join(project, 'dist', name);
    const quiet = { logLevel: 'silent' };

    // The builds for browsers: [name, folder under dist/, how the package got its module].
    const pages = [];
    for (const [name, format, module] of [['esbuild, ESM', 'esm', true], ['esbuild, IIFE', 'iife', false]]) {
        const folder = `esbuild-${format}`;
        await esbuild.build({ entryPoints: [entry], bundle: true, format, outfile: path.join(dist(folder), 'main.js'), ...quiet });
        writeFileSync(path.join(dist(folder), 'index.html'), page('main.js', module));
        pages.push([name, `/dist/${folder}/`]);
    }
    writeFileSync(path.join(project, 'src', 'inline.js'), inlineScript);
    await esbuild.build({ entryPoints: [path.join(project, 'src', 'inline.js')], bundle: true, format: 'esm',
        outfile: path.join(dist('inline'), 'main.js'), ...quiet });
    writeFileSync(path.join(dist('inline'), 'index.html'), page('main.js', true));
    pages.push(["esbuild, ESM, 'fenwrack/inline' without init", '/dist/inline/']);
    const bundle = await rollup({ input: entry, plugins: [nodeResolve({ browser: true })], onwarn() {} });
    await bundle.write({ file: path.join(dist('rollup'), 'main.js'), format: 'es' });
    await bundle.close();
    writeFileSync(path.join(dist('rollup'), 'index.html'), page('main.js', true));
    pages.push(['Rollup with node-resolve', '/dist/rollup/']);
    const viteBuild = (folder) => vite.build({ root: project, configFile: false, logLevel: 'silent', base: './',
        build: { outDir: dist(folder), emptyOutDir: true } });
    await viteBuild('vite-browser');
    pages.push(["vite build, 'fenwrack/browser'", '/dist/vite-browser/']);
    writeFileSync(path.join(project, 'index.html'), page('/src/main.js', true));
    await viteBuild('vite');
    pages.push(['vite build', '/dist/vite/']);
    writeFileSync(path.join(project, 'browser.html'), page('/src/asset.js', true));
    const webpackRun = (options) => new Promise((resolve, reject) => {
        webpack({ context: project, entry: './src/main.js', mode: 'production', ...options }, (error, stats) => {
            if (error) reject(error);
            else if (stats.hasErrors()) reject(new Error(stats.toString({ all: false, errors: true })));
            else resolve(stats);
        });
    });
    await webpackRun({ output: { path: dist('webpack'), filename: 'main.js' } });
    writeFileSync(path.join(dist('webpack'), 'index.html'), page('main.js', false));
    pages.push(['webpack 5', '/dist/webpack/']);

    server = await serveFiles(project);
    const origin = `http://127.0.0.1:${server.address().port}`;
    devServer = await vite.createServer({ root: project, configFile: false, logLevel: 'silent',
        server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false } });
    await devServer.listen();
    const devOrigin = `http://127.0.0.1:${devServer.httpServer.address().port}`;
    pages.push(['Vite dev server', '/', devOrigin]);
    pages.push(["Vite dev server, 'fenwrack/browser'", '/browser.html', devOrigin]);

    const bytes = new TextEncoder().encode(html);
    const wanted = {
        text: new TextDecoder().decode(await nativeConvert(bytes, { mode: 'utf8', readerText: true })),
        bytes: Array.from(await nativeConvert(bytes, { mode: 'ansi', readerText: false })),
        simd: true,
    };

    browser = await launchChromium(chromium);
    const table = [];
    for (const [name, where, at = origin] of pages) {
        const tab = await browser.newPage();
        const fetched = [];
        const refused = [];
        const errors = [];
        await tab.setRequestInterception(true);
        tab.on('request', (request) => {
            if (request.url().startsWith(`${at}/`)) {
                if (request.url().includes('.wasm')) fetched.push(new URL(request.url()).pathname);
                request.continue();
            } else {
                refused.push(request.url());
                request.abort();
            }
        });
        tab.on('pageerror', (error) => errors.push(error.message));
        await tab.goto(`${at}${where}`);
        await tab.waitForSelector('body[data-done="true"]', { timeout: 60000 });
        const got = await tab.evaluate(() => globalThis.fenwrackResult);
        await tab.close();
        const sizes = at === origin ? `; ${bundleSizes(path.join(project, where))}` : '';
        table.push(`${name}: ${got?.error ?? 'converted'}; module ${fetched.length === 0 ? 'inlined' : `fetched from ${fetched.join(', ')}`}${sizes}`);
        assert.deepEqual(got, wanted, name);
        assert.deepEqual(errors, [], `${name}: errors on the page`);
        assert.deepEqual(refused, [], `${name}: requests to anywhere but the page's server`);
    }

    // Bundles for Node, each run from a folder with nothing else in it.
    const nodeBundles = [];
    for (const [format, file] of [['esm', 'main.mjs'], ['cjs', 'main.cjs']]) {
        await esbuild.build({ entryPoints: [entry], bundle: true, platform: 'node', format, outfile: path.join(dist(`node-${format}`), file), ...quiet });
        nodeBundles.push([`esbuild --platform=node, ${format === 'esm' ? 'ESM' : 'CommonJS'}`, path.join(dist(`node-${format}`), file)]);
    }
    await webpackRun({ target: 'node', output: { path: dist('webpack-node'), filename: 'main.cjs' } });
    nodeBundles.push(['webpack 5, target node', path.join(dist('webpack-node'), 'main.cjs')]);
    for (const [name, file] of nodeBundles) {
        const alone = path.join(scratch, path.basename(path.dirname(file)));
        mkdirSync(alone);
        copyFileSync(file, path.join(alone, path.basename(file)));
        const got = JSON.parse(execFileSync(process.execPath, [path.basename(file)], { cwd: alone, encoding: 'utf8' }));
        table.push(`${name}: ${got.error ?? 'converted'}`);
        assert.deepEqual(got, wanted, name);
    }
    assert.ok(existsSync(path.join(installed, 'wasm', 'inline.mjs')));
    for (const line of table) t.diagnostic(line);
});
