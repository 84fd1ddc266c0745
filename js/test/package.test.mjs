// The tarball that npm pack makes, installed into a scratch project and used
// as its users use it: imported from ESM, required from CommonJS, and both
// compiled by tsc --strict against the package's declarations.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import path from 'node:path';

import * as fenwrack from '../lib/node.mjs';
import { installPackedPackage, packageDir } from './helpers.mjs';

const tsc = path.join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
const page = '<p>Caf&eacute; &amp; AT&T<br>\n&nGt;</p><script>x()</script>';

// Each program prints what it got from the package, one JSON line: the ESM
// one and the CommonJS one differ in how they load it and say where from.
function program(loading, resolved) {
    return `
${loading}
const page = ${JSON.stringify(page)};
const bytes = new TextEncoder().encode(page);
const out = new Uint8Array(bound(bytes.length));
const converter = createConverter({ mode: 'ansi' });
const pieces = [converter.feed(bytes.subarray(0, 9)), converter.feed(bytes.subarray(9)), converter.finish()];
console.log(JSON.stringify({
    text: convert(page), reader: convert(page, { readerText: true }),
    ascii: Array.from(convert(bytes, { mode: 'ascii' })),
    into: convertInto(bytes, out, { mode: 'utf8' }),
    pieces: pieces.map((p) => Array.from(p)),
    streams: typeof createTransformStream({}).readable === 'object' && typeof createNodeTransform().pipe === 'function',
    info: info(),
    resolved: ${resolved},
}));
`;
}
const calls = 'convert, convertInto, createConverter, createNodeTransform, createTransformStream, bound, info';
const esm = program(`import { ${calls}, init } from 'fenwrack';\nawait init();`, "import.meta.resolve('fenwrack')");
const cjs = program(`const { ${calls} } = require('fenwrack');`, "require.resolve('fenwrack')");

// The types: results typed by their input, and wrong calls refused (each
// @ts-expect-error line must be an error, or tsc fails); compiled, not run.
const typeChecks = `
export function typesOnly(): void {
const typedText: string = convert('x');
const typedBytes: Uint8Array = convert(new Uint8Array(1), { mode: 'ascii', readerText: true });
const written: number = convertInto(new Uint8Array(1), new Uint8Array(bound(1)));
const typedConverter: Converter = createConverter({ mode: 'ansi' });
const fedBytes: Uint8Array = typedConverter.feed(new Uint8Array(1));
const textConverter = createConverter<string>();
const fedText: string = textConverter.feed('x') + textConverter.finish();
const stream: TransformStream<Uint8Array, Uint8Array> = createTransformStream();
const textStream: TransformStream<string, string> = createTransformStream<string>();
const transform: import('node:stream').Transform = createNodeTransform({ mode: 'utf8' });
const about: ModuleInfo = info();
// @ts-expect-error: a number is no input
convert(42);
// @ts-expect-error: no such mode
convert(new Uint8Array(1), { mode: 'latin1' });
// @ts-expect-error: a string converts in UTF-8 mode only
const wrong: string = convert('x', { mode: 'ansi' });
// @ts-expect-error: a converter of bytes gives no string
const notText: string = typedConverter.finish();
// @ts-expect-error: a converter of strings is in UTF-8 mode only
createConverter<string>({ mode: 'ansi' });
// @ts-expect-error: so is a stream of strings
createTransformStream<string>({ mode: 'ascii', readerText: true });
const utf8Converter = createConverter<string>({ mode: 'utf8', readerText: true });
const bufferText: import('node:buffer').Buffer = convert(Buffer.from('x'), { mode: 'ansi' });
const bufferConverter = createConverter<import('node:buffer').Buffer>({ mode: 'ascii' });
const bufferPiece: import('node:buffer').Buffer = bufferConverter.feed(Buffer.from('x'));
// @ts-expect-error: a Uint8Array gives no Buffer
const notBuffer: import('node:buffer').Buffer = convert(new Uint8Array(1));
initSync();
initSync({ mainContent: true });
const mainText: string = convert('<p>x</p>', { mainContent: true });
const asked: boolean = typedText.length > 1;
const mainBytes: Uint8Array = convert(new Uint8Array(1), { mainContent: asked });
// @ts-expect-error: main content is UTF-8 text
convert(new Uint8Array(1), { mainContent: true, mode: 'ansi' });
// @ts-expect-error: main content needs the whole page
createConverter({ mainContent: true });
void mainBytes;
void mainText;
void [typedText, typedBytes, written, fedBytes, fedText, stream, textStream, transform, about, wrong, notText,
    utf8Converter, bufferText, bufferPiece, notBuffer];
}
`;

const browserTypeChecks = `
import { init, initSync, convert, createConverter, info } from 'fenwrack';
import * as inlined from 'fenwrack/inline';
import * as withFile from 'fenwrack/browser';
import * as withMain from 'fenwrack/inline-main';
export async function page(): Promise<string> {
    await init();
    await withFile.init({ mainContent: true });
    await withFile.init({ module: new URL('/wasm/fenwrack-simd.wasm', location.href), mainContent: fetch('/main.wasm') });
    await withMain.init();
    await withFile.init(new URL('/wasm/fenwrack-simd.wasm', location.href));
    inlined.initSync();
    initSync(new Uint8Array(8));
    // @ts-expect-error: fenwrack/browser has no module of its own to load at once
    withFile.initSync();
    // @ts-expect-error: a converter of strings is in UTF-8 mode only
    createConverter<string>({ mode: 'ascii' });
    const bytes: Uint8Array = convert(new Uint8Array(4), { mode: 'ansi' });
    return convert('<b>x</b>') + inlined.convert('y') + bytes.length + info().version +
        withMain.convert('<p>z</p>', { mainContent: true });
}
`;

test('the packed tarball: ESM, CommonJS and TypeScript in a scratch project', (t) => {
    const { project, installed, files } = installPackedPackage();
    t.after(() => rmSync(project, { recursive: true, force: true }));
    for (const file of ['README.md', 'LICENSE', 'package.json', 'lib/node.mjs', 'lib/node.cjs', 'lib/browser.mjs',
        'lib/inline.mjs', 'lib/inline.cjs', 'lib/bundle.mjs', 'lib/bundle.cjs', 'lib/node.d.mts', 'lib/node.d.cts',
        'lib/browser.d.mts', 'lib/inline.d.mts', 'lib/inline.d.cts', 'wasm/fenwrack.wasm', 'wasm/fenwrack-simd.wasm',
        'wasm/inline.mjs', 'wasm/inline.cjs', 'wasm/fenwrack-main.wasm', 'wasm/inline-main.mjs', 'wasm/inline-main.cjs',
        'lib/inline-main.mjs', 'lib/inline-main.cjs', 'lib/node-main.mjs', 'lib/node-main.cjs', 'bin/fenwrack.mjs', 'page/index.html'])
        assert.ok(files.includes(file), `the tarball lacks ${file}`);
    assert.ok(!files.some((f) => f.startsWith('test/') || f.startsWith('node_modules/')), 'the tarball holds tests');

    const run = (file) => JSON.parse(execFileSync(process.execPath, [file], { cwd: project, encoding: 'utf8' }));
    const bytes = new TextEncoder().encode(page);
    const wanted = {
        text: fenwrack.convert(page),
        reader: fenwrack.convert(page, { readerText: true }),
        ascii: Array.from(fenwrack.convert(bytes, { mode: 'ascii' })),
        into: fenwrack.convert(bytes).length,
        pieces: null,
        streams: true,
        info: fenwrack.info(),
    };
    const ansi = fenwrack.convert(bytes, { mode: 'ansi' });

    mkdirSync(path.join(project, 'browser'));
    writeFileSync(path.join(project, 'esm.mjs'), esm);
    writeFileSync(path.join(project, 'cjs.cjs'), cjs);
    const fromTs = path.join(project, 'ts');
    const typedImport = `import { ${calls}, load, initSync, type Converter, type ModuleInfo } from 'fenwrack';\nvoid load;`;
    writeFileSync(path.join(project, 'esm-typed.mts'),
        program(`${typedImport}\nimport { init } from 'fenwrack';\nawait init();`, "import.meta.resolve('fenwrack')") + typeChecks);
    writeFileSync(path.join(project, 'cjs-typed.cts'), program(typedImport, "require.resolve('fenwrack')") + typeChecks);
    writeFileSync(path.join(project, 'tsconfig.json'), JSON.stringify({
        compilerOptions: {
            strict: true, module: 'node16', moduleResolution: 'node16', target: 'es2022', outDir: 'ts',
            types: ['node'], typeRoots: [path.join(packageDir, 'node_modules', '@types')], noEmitOnError: true,
        },
        files: ['esm-typed.mts', 'cjs-typed.cts'],
    }));
    execFileSync(process.execPath, [tsc, '-p', project], { cwd: project, stdio: 'inherit' });
    // Code for browsers, as a bundler resolves the package (the bundles' entry, fenwrack/inline, fenwrack/browser).
    writeFileSync(path.join(project, 'browser', 'page.ts'), browserTypeChecks);
    writeFileSync(path.join(project, 'browser', 'tsconfig.json'), JSON.stringify({
        compilerOptions: {
            strict: true, module: 'es2022', moduleResolution: 'bundler', target: 'es2022', lib: ['es2022', 'dom'],
            types: [], noEmit: true,
        },
        files: ['page.ts'],
    }));
    execFileSync(process.execPath, [tsc, '-p', path.join(project, 'browser')], { cwd: project, stdio: 'inherit' });

    for (const [name, file, entry] of [['ESM', 'esm.mjs', 'node.mjs'], ['CommonJS', 'cjs.cjs', 'node.cjs'],
        ['TypeScript as ESM', path.join(fromTs, 'esm-typed.mjs'), 'node.mjs'],
        ['TypeScript as CommonJS', path.join(fromTs, 'cjs-typed.cjs'), 'node.cjs']]) {
        const got = run(file);
        assert.equal(got.resolved.replace('file://', ''), path.join(installed, 'lib', entry), `${name} loads lib/${entry}`);
        assert.deepEqual(got.pieces.flat(), Array.from(ansi), `${name}: a converter in pieces`);
        delete got.resolved;
        assert.deepEqual({ ...got, pieces: null }, wanted, name);
    }
});

// The sizes that README.md gives are those of the files built: each base
// module within its budget under gzip -9, the inlined pair as bundles carry
// it, and main content's module as a file and inlined.  The budgets: 32 KB
// for the module without SIMD128; 40 KB for the SIMD128 one, which carries
// the chunk loops and string transcoders besides, and which reader text's
// rules for the pages of the web (style attributes, Unicode letter case,
// svg, the old references) took past 32 KB.
const moduleBudgets = { 'fenwrack-simd.wasm': 40000, 'fenwrack.wasm': 32000 };

test('the README\'s sizes are the files\' sizes, and each base module is within its budget gzipped', () => {
    const readme = readFileSync(path.join(packageDir, 'README.md'), 'utf8');
    const kb = (file) => Math.round(gzipSync(readFileSync(path.join(packageDir, 'wasm', file)), { level: 9 }).length / 1000);
    for (const [file, budget] of Object.entries(moduleBudgets))
        assert.ok(gzipSync(readFileSync(path.join(packageDir, 'wasm', file)), { level: 9 }).length <= budget,
            `${file} is past ${budget / 1000} KB gzipped`);
    const modules = readme.match(/\((\d+) KB gzipped with SIMD128,\s+(\d+) KB\s+without\)/);
    assert.ok(modules, 'README.md gives no "(N KB gzipped with SIMD128, M KB without)"');
    assert.deepEqual([Number(modules[1]), Number(modules[2])], [kb('fenwrack-simd.wasm'), kb('fenwrack.wasm')],
        'README.md\'s module sizes: write the gzip -9 sizes in KB (1,000 bytes)');
    const inlined = readme.match(/both modules inlined,\s+(\d+) KB\s+gzipped/);
    assert.ok(inlined, 'README.md gives no "both modules inlined, N KB gzipped"');
    assert.equal(Number(inlined[1]), kb('inline.mjs'), 'README.md\'s size of the inlined modules');
    const main = readme.match(/`wasm\/fenwrack-main\.wasm`,\s+(\d+) KB\s+gzipped/);
    assert.ok(main, 'README.md gives no "`wasm/fenwrack-main.wasm`, N KB gzipped"');
    assert.equal(Number(main[1]), kb('fenwrack-main.wasm'), 'README.md\'s size of main content\'s module');
    const mainInlined = readme.match(/main\s+content's\s+module\s+inlined,\s+(\d+) KB\s+gzipped/);
    assert.ok(mainInlined, 'README.md gives no "main content\'s module inlined, N KB gzipped"');
    assert.equal(Number(mainInlined[1]), kb('inline-main.mjs'), 'README.md\'s size of main content\'s module inlined');
});
