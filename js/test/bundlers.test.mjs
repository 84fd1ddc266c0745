// The package as bundlers take it, with no configuration of theirs for it:
// the packed tarball installed into a scratch project, one small page that
// converts a string and bytes built by esbuild (ESM and IIFE), Rollup with
// node-resolve, vite build and webpack 5, and served by Vite's dev server;
// each page is opened in headless Chromium from 127.0.0.1, and its texts are
// the native library's.  The bundles that esbuild (ESM and CommonJS) and
// webpack make for Node run under Node from a folder of their own.
//
// Then main content, on a page of tests/main_content/: each bundler's page
// loads main content's module with `init({ mainContent: true })`, from the
// file where the bundler copies it (webpack, Vite with fenwrack/browser) or
// inlined (fenwrack/inline-main, everywhere), and its text is the native
// command's, fenwrack --main; the bundles' entry, which carries no main
// content module, says where to find one.
//
// The bundlers are test/bundlers/'s packages (npm ci there); Chromium is
// FENWRACK_CHROMIUM or chromium on PATH; the native command is
// FENWRACK_TOOL, or the fenwrack beside chunked_convert's folder.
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
    chunkedConvert, findChromium, installPackedPackage, launchChromium, missing, nativeConvert, packageDir, projectDir,
    serveFiles,
} from './helpers.mjs';

const bundlersDir = path.join(packageDir, 'test', 'bundlers');
const chromium = findChromium();
const nativeTool = process.env.FENWRACK_TOOL ?? path.join(path.dirname(path.dirname(chunkedConvert)), 'fenwrack');
const skip = missing(chromium, 'Chromium') ?? missing(chunkedConvert, 'the native test program chunked_convert') ??
    missing(nativeTool, 'the native command') ??
    missing(path.join(bundlersDir, 'node_modules', 'vite'), 'the bundlers (npm ci in js/test/bundlers)') ?? false;
const mainPage = readFileSync(path.join(projectDir, 'tests', 'main_content', '0488.html'), 'utf8');

// The page's script: no top-level await, so that IIFE and CommonJS bundles
// can hold it.  It reports to the page, or under Node on standard output.
const report = `function report(result) {
    if (typeof document === 'object') {
        globalThis.fenwrackResult = result;
        document.body.dataset.done = 'true';
    } else {
        console.log(JSON.stringify(result));
    }
}
`;
const html = '<p class="x">Caf&eacute; &amp; cr&egrave;me &mdash; &#x1F600; \u00e9\u4e2d</p>' +
    '<script>if (a < b) x();</script>AT&T &nGt;<br>tail';
const script = (from) => `import { init, convert, info } from '${from}';
const html = ${JSON.stringify(html)};
${report}init().then(() => report({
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

// Main content, from a string and from bytes, beside a conversion by the
// base module.
const mainScript = (from) => `import { init, convert } from '${from}';
const page = ${JSON.stringify(mainPage)};
${report}init({ mainContent: true }).then(() => report({
    text: convert(page, { mainContent: true }),
    fromBytes: new TextDecoder().decode(convert(new TextEncoder().encode(page), { mainContent: true })),
    plain: convert('<p>Caf&eacute;</p>'),
}), (error) => report({ error: String(error && error.message || error) }));
`;

const page = (script, module) => `<!doctype html><html><head><meta charset="utf-8"><title>bundle</title></head>
<body><script ${module ? 'type="module" ' : ''}src="${script}"></script></body></html>`;

// The scripts of a bundle's folder, and the modules the page fetched from
// it, gzipped.
function bundleSizes(folder, fetched) {
    let js = 0;
    (function walk(dir) {
        for (const entry of readdirSync(dir, { withFileTypes: true })) {
            const file = path.join(dir, entry.name);
            if (entry.isDirectory()) walk(file);
            else if (/\.m?js$/.test(entry.name)) js += gzipSync(readFileSync(file), { level: 9 }).length;
        }
    })(folder);
    const wasm = fetched.reduce((sum, file) => sum + gzipSync(readFileSync(file), { level: 9 }).length, 0);
    return `scripts ${(js / 1000).toFixed(1)} KB gzipped` + (wasm ? `, modules fetched ${(wasm / 1000).toFixed(1)} KB` : '');
}

test('bundlers: esbuild, Rollup, Vite (dev server and build), webpack, and bundles for Node, with main content', { skip, timeout: 300000 }, async (t) => {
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

    // Main content: [name, folder under dist/, what it should give ('main',
    // or 'refused' for an entry that has no main content module)].
    const mainSources = { file: 'fenwrack/browser', inline: 'fenwrack/inline-main', package: 'fenwrack' };
    for (const [kind, from] of Object.entries(mainSources))
        writeFileSync(path.join(project, 'src', `main-${kind}.js`), mainScript(from));
    const mainEntry = (kind) => path.join(project, 'src', `main-${kind}.js`);
    const mainPages = [];
    for (const [name, format, kind, module] of [["esbuild, ESM, 'fenwrack/inline-main'", 'esm', 'inline', true],
        ["esbuild, IIFE, 'fenwrack/inline-main'", 'iife', 'inline', false],
        ["esbuild, ESM, 'fenwrack' (no main content module)", 'esm', 'package', true]]) {
        const folder = `main-esbuild-${format}-${kind}`;
        await esbuild.build({ entryPoints: [mainEntry(kind)], bundle: true, format, outfile: path.join(dist(folder), 'main.js'), ...quiet });
        writeFileSync(path.join(dist(folder), 'index.html'), page('main.js', module));
        mainPages.push([name, `/dist/${folder}/`, kind === 'package' ? 'refused' : 'main']);
    }
    const mainBundle = await rollup({ input: mainEntry('inline'), plugins: [nodeResolve({ browser: true })], onwarn() {} });
    await mainBundle.write({ file: path.join(dist('main-rollup'), 'main.js'), format: 'es' });
    await mainBundle.close();
    writeFileSync(path.join(dist('main-rollup'), 'index.html'), page('main.js', true));
    mainPages.push(["Rollup with node-resolve, 'fenwrack/inline-main'", '/dist/main-rollup/', 'main']);
    for (const kind of ['file', 'inline']) {
        writeFileSync(path.join(project, 'index.html'), page(`/src/main-${kind}.js`, true));
        await viteBuild(`main-vite-${kind}`);
        mainPages.push([`vite build, '${mainSources[kind]}'`, `/dist/main-vite-${kind}/`, 'main']);
        writeFileSync(path.join(project, `main-${kind}.html`), page(`/src/main-${kind}.js`, true));
    }
    writeFileSync(path.join(project, 'index.html'), page('/src/main.js', true));
    await webpackRun({ entry: './src/main-package.js', output: { path: dist('main-webpack'), filename: 'main.js' } });
    writeFileSync(path.join(dist('main-webpack'), 'index.html'), page('main.js', false));
    mainPages.push(["webpack 5, 'fenwrack'", '/dist/main-webpack/', 'main']);

    server = await serveFiles(project);
    const origin = `http://127.0.0.1:${server.address().port}`;
    devServer = await vite.createServer({ root: project, configFile: false, logLevel: 'silent',
        server: { host: '127.0.0.1', port: 0, strictPort: false, hmr: false } });
    await devServer.listen();
    const devOrigin = `http://127.0.0.1:${devServer.httpServer.address().port}`;
    pages.push(['Vite dev server', '/', devOrigin]);
    pages.push(["Vite dev server, 'fenwrack/browser'", '/browser.html', devOrigin]);
    for (const kind of ['file', 'inline'])
        mainPages.push([`Vite dev server, '${mainSources[kind]}'`, `/main-${kind}.html`, 'main', devOrigin]);

    const bytes = new TextEncoder().encode(html);
    const wanted = {
        text: new TextDecoder().decode(await nativeConvert(bytes, { mode: 'utf8', readerText: true })),
        bytes: Array.from(await nativeConvert(bytes, { mode: 'ansi', readerText: false })),
        simd: true,
    };
    const mainText = execFileSync(nativeTool, ['--main'], { input: mainPage, encoding: 'utf8' });
    assert.ok(mainText.length > 1000, 'the native command found the main content');
    const wantedMain = { text: mainText, fromBytes: mainText, plain: 'Caf\u00e9' };
    const refusal = /fenwrack: this entry carries no main content module: import from 'fenwrack\/inline-main'/;
    const check = (got, name, kind) => {
        if (kind === 'main') assert.deepEqual(got, wantedMain, name);
        else if (kind === 'refused') assert.match(got?.error ?? '', refusal, name);
        else assert.deepEqual(got, wanted, name);
    };

    browser = await launchChromium(chromium);
    const table = [];
    for (const [name, where, kind, at = origin] of [...pages.map(([name, where, at]) => [name, where, 'base', at]), ...mainPages]) {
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
        const sizes = at === origin ? `; ${bundleSizes(path.join(project, where), fetched.map((file) => path.join(project, file)))}` : '';
        const what = kind === 'main' ? 'main content' : 'converted';
        table.push(`${name}: ${got?.error ?? what}; modules ${fetched.length === 0 ? 'inlined' : `fetched: ${fetched.join(', ')}`}${sizes}`);
        check(got, name, kind);
        assert.deepEqual(errors, [], `${name}: errors on the page`);
        assert.deepEqual(refused, [], `${name}: requests to anywhere but the page's server`);
    }

    // Bundles for Node, each run from a folder with nothing else in it.
    const nodeBundles = [];
    const formats = [['esm', 'main.mjs', 'ESM'], ['cjs', 'main.cjs', 'CommonJS']];
    for (const [format, file, formatName] of formats) {
        await esbuild.build({ entryPoints: [entry], bundle: true, platform: 'node', format, outfile: path.join(dist(`node-${format}`), file), ...quiet });
        nodeBundles.push([`esbuild --platform=node, ${formatName}`, path.join(dist(`node-${format}`), file), 'base']);
    }
    await webpackRun({ target: 'node', output: { path: dist('webpack-node'), filename: 'main.cjs' } });
    nodeBundles.push(['webpack 5, target node', path.join(dist('webpack-node'), 'main.cjs'), 'base']);
    for (const [format, file, formatName] of formats) {
        const folder = `main-node-${format}`;
        await esbuild.build({ entryPoints: [mainEntry('inline')], bundle: true, platform: 'node', format, outfile: path.join(dist(folder), file), ...quiet });
        nodeBundles.push([`esbuild --platform=node, ${formatName}, 'fenwrack/inline-main'`, path.join(dist(folder), file), 'main']);
    }
    await esbuild.build({ entryPoints: [mainEntry('package')], bundle: true, platform: 'node', format: 'esm',
        outfile: path.join(dist('main-node-package'), 'main.mjs'), ...quiet });
    nodeBundles.push(["esbuild --platform=node, ESM, 'fenwrack' (main content's file left behind)",
        path.join(dist('main-node-package'), 'main.mjs'), 'left behind']);
    await webpackRun({ entry: './src/main-package.js', target: 'node', output: { path: dist('main-webpack-node'), filename: 'main.cjs' } });
    nodeBundles.push(["webpack 5, target node, 'fenwrack'", path.join(dist('main-webpack-node'), 'main.cjs'), 'main']);
    for (const [name, file, kind] of nodeBundles) {
        // The bundle alone, or with the files that the bundler put beside it.
        const alone = path.join(scratch, path.basename(path.dirname(file)));
        mkdirSync(alone);
        for (const other of readdirSync(path.dirname(file)))
            if (other === path.basename(file) || (kind === 'main' && other.endsWith('.wasm'))) copyFileSync(path.join(path.dirname(file), other), path.join(alone, other));
        const got = JSON.parse(execFileSync(process.execPath, [path.basename(file)], { cwd: alone, encoding: 'utf8' }));
        const beside = readdirSync(alone).filter((other) => other.endsWith('.wasm'));
        table.push(`${name}: ${got.error ?? (kind === 'main' ? 'main content' : 'converted')}` +
            (beside.length !== 0 ? `; beside it ${beside.join(', ')}` : ''));
        if (kind === 'left behind') assert.match(got.error ?? '', /main content's module is not at .*'fenwrack\/inline-main'/, name);
        else check(got, name, kind);
    }
    assert.ok(existsSync(path.join(installed, 'wasm', 'inline.mjs')));
    for (const line of table) t.diagnostic(line);
});
