// The page and the browser entry in headless Chromium, from the packed
// tarball installed into a scratch project and served on 127.0.0.1 by this
// test alone: the page loads the SIMD128 module, converts a fixture in every
// mode (pasted, and as a chosen file of raw bytes), and streams a fetch()
// body; every text is the native library's.  Chromium is refused anything
// but this server, and a screenshot of the page is kept in the build tree
// (FENWRACK_TEST_ARTEFACTS, default build-wasm/test-artefacts).
//
// Chromium: FENWRACK_CHROMIUM, or chromium on PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
    assertSameBytes, chunkedConvert, everyMode, findChromium, installPackedPackage, launchChromium, missing, modeName,
    nativeConvert, projectDir, serveFiles,
} from './helpers.mjs';

const chromium = findChromium();
const artefacts = process.env.FENWRACK_TEST_ARTEFACTS ?? path.join(projectDir, 'build-wasm', 'test-artefacts');
const skip = missing(chromium, 'Chromium') ?? missing(chunkedConvert, 'the native test program chunked_convert') ?? false;

// A page with every kind of reference, tags, a script, a style and a comment.
const fixture = `<!doctype html><html><head><title>T&amp;C</title><style>p { color: red }</style></head>
<body><p class="x">Caf&eacute; &amp; cr&egrave;me &mdash; &#x1F600; &#233;&nGt;&fjlig; &rsquo;&hellip;</p>
<script>if (a < b && c > d) { document.title = "&lt;not text&gt;"; }</script>
<!-- a comment > with a bracket -->AT&T<br>\n&lt;b&gt; caf\u00e9 &unknown; &#65;&#x42;
<STYLE>x{}</STYLE >tail &amp</body></html>`;
// The same as a file of raw bytes, with bytes 128 to 255 that are not UTF-8.
const rawFixture = new Uint8Array([...new TextEncoder().encode(fixture), 0xe9, 0x20, 0xff, 0x3c, 0x62, 0x3e, 0xa0]);

// The fixture in pieces, with pauses, at /stream, so that the body arrives cut.
function streamFixture(url, response) {
    if (url.pathname !== '/stream') return false;
    const bytes = new TextEncoder().encode(fixture);
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    let at = 0;
    const sizes = [1, 7, 64, 3, 200, 13];
    (function next(k) {
        if (at >= bytes.length) return response.end();
        const n = sizes[k % sizes.length];
        response.write(bytes.subarray(at, at + n));
        at += n;
        setTimeout(() => next(k + 1), 2);
    })(0);
    return true;
}

test('the page in headless Chromium, from the packed tarball', { skip, timeout: 120000 }, async (t) => {
    const { project, installed } = installPackedPackage();
    let server = null;
    let browser = null;
    t.after(async () => {
        await browser?.close();
        server?.close();
        rmSync(project, { recursive: true, force: true });
    });
    server = await serveFiles(installed, streamFixture);
    const origin = `http://127.0.0.1:${server.address().port}`;

    browser = await launchChromium(chromium);
    const page = await browser.newPage();
    const refused = [];
    await page.setRequestInterception(true);
    page.on('request', (request) => {
        if (request.url().startsWith(`${origin}/`)) request.continue();
        else {
            refused.push(request.url());
            request.abort();
        }
    });
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.setViewport({ width: 1200, height: 760 });
    await page.goto(`${origin}/page/index.html`);
    await page.waitForSelector('body[data-ready="true"]', { timeout: 30000 });
    const about = await page.evaluate(() => document.getElementById('status').textContent);
    assert.match(about, /^fenwrack 2\.01, SIMD128 module/);

    const converted = () => page.evaluate(() => Number(document.body.dataset.converted));
    const lastText = async () => new Uint8Array(await page.evaluate(() => Array.from(window.fenwrackPage.lastText())));
    const pasted = new TextEncoder().encode(fixture);

    for (const mode of everyMode) {
        const before = await converted();
        await page.evaluate((m, r, html) => {
            document.getElementById('mode').value = m;
            document.getElementById('reader-text').checked = r;
            const input = document.getElementById('input');
            input.value = html;
            input.dispatchEvent(new Event('input'));
        }, mode.mode, mode.readerText, fixture);
        await page.waitForFunction((n) => Number(document.body.dataset.converted) > n, {}, before);
        const expected = await nativeConvert(pasted, mode);
        assertSameBytes(await lastText(), expected, `pasted, ${modeName(mode)}`);
        if (mode.mode === 'utf8') {
            const shown = await page.evaluate(() => document.getElementById('output').textContent);
            assert.equal(shown, new TextDecoder().decode(expected), `the text shown, ${modeName(mode)}`);
        }
    }

    // A file of raw bytes, chosen with the file input, converted from its own bytes.
    const rawFile = path.join(project, 'raw.html');
    writeFileSync(rawFile, rawFixture);
    for (const mode of [{ mode: 'ansi', readerText: false }, { mode: 'ascii', readerText: true }]) {
        await page.evaluate((m, r) => {
            document.getElementById('mode').value = m;
            document.getElementById('reader-text').checked = r;
        }, mode.mode, mode.readerText);
        const before = await converted();
        const chooser = await page.$('#file');
        await page.evaluate(() => { document.getElementById('file').value = ''; });
        await chooser.uploadFile(rawFile);
        await page.waitForFunction((n) => Number(document.body.dataset.converted) > n, {}, before);
        assertSameBytes(await lastText(), await nativeConvert(rawFixture, mode), `a chosen file, ${modeName(mode)}`);
    }

    // A fetch() body through createTransformStream, as it arrives.
    for (const mode of [{ mode: 'utf8', readerText: true }, { mode: 'ansi', readerText: false }]) {
        await page.evaluate((m, r) => {
            document.getElementById('mode').value = m;
            document.getElementById('reader-text').checked = r;
            document.getElementById('url').value = '/stream';
        }, mode.mode, mode.readerText);
        const fetched = await page.evaluate(() => Number(document.body.dataset.fetched ?? 0));
        await page.click('#fetch');
        await page.waitForFunction((n) => Number(document.body.dataset.fetched ?? 0) > n, { timeout: 30000 }, fetched);
        assertSameBytes(await lastText(), await nativeConvert(pasted, mode), `a streamed fetch() body, ${modeName(mode)}`);
        assert.match(await page.evaluate(() => document.getElementById('status').textContent), /streamed in \d+ pieces/);
    }

    // The page as a person sees it, with the fixture in UTF-8 mode.
    await page.evaluate((html) => {
        document.getElementById('mode').value = 'utf8';
        document.getElementById('reader-text').checked = true;
        document.getElementById('url').value = '';
        const input = document.getElementById('input');
        input.value = html;
        input.dispatchEvent(new Event('input'));
    }, fixture);
    mkdirSync(artefacts, { recursive: true });
    await page.screenshot({ path: path.join(artefacts, 'page.png') });

    assert.deepEqual(errors, [], 'errors on the page');
    assert.deepEqual(refused, [], 'requests to anywhere but the test server');
});
