// The package's command (npx fenwrack), installed from the packed tarball,
// against the native command: the same output bytes and exit status for
// every kind of first argument, a long input, main content, FENWRACK_CHUNK_PATH,
// and read and write failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { openSync, closeSync, readFileSync, rmSync, existsSync } from 'node:fs';
import path from 'node:path';

import { chunkedConvert, installPackedPackage, missing } from './helpers.mjs';

const nativeTool = process.env.FENWRACK_TOOL ?? path.join(path.dirname(path.dirname(chunkedConvert)), 'fenwrack');
const skip = missing(nativeTool, 'the native command') ?? false;

const page = Buffer.from('<p>Caf&eacute; &amp; cr&egrave;me &mdash; &#x1F600;</p><script>if (a<b) x()</script>' +
    '\u00e9\u4e2d AT&T &nGt; &lt;b&gt;<br>\n<pre>  two  spaces</pre><!-- c --> &amp');

function run(command, args, input, stdio = ['pipe', 'pipe', 'pipe']) {
    return spawnSync(command[0], [...command.slice(1), ...args], { input: stdio[0] === 'pipe' ? input : undefined, stdio,
        maxBuffer: 1 << 26 });
}

test('npx fenwrack: the native command\'s output and status for every kind of argument', { skip, timeout: 120000 }, (t) => {
    const { project, installed } = installPackedPackage();
    t.after(() => rmSync(project, { recursive: true, force: true }));
    const bin = path.join(project, 'node_modules', '.bin', 'fenwrack');
    assert.ok(existsSync(bin), 'npm made no node_modules/.bin/fenwrack');
    const viaNpx = spawnSync('npx', ['--no-install', 'fenwrack', '--reader'], { cwd: project, input: page });
    assert.equal(viaNpx.status, 0, String(viaNpx.stderr));
    assert.deepEqual(viaNpx.stdout, run([nativeTool], ['--reader'], page).stdout, 'npx fenwrack --reader');

    const long = Buffer.concat(Array.from({ length: 3000 }, () => page));
    const cases = [[], ['/ascii'], ['-ASCII'], ['/Utf8'], ['-utf8'], ['--reader'], ['/ansi'], ['--utf8'], ['--ascii'],
        ['page.htm'], ['--reader', '/ascii'], ['/ascii', '--reader'], ['--help'], ['--version'], ['/?'], ['-?'], ['--READER'],
        ['--main'], ['--main', '/ascii'], ['--MAIN']];
    for (const args of cases) {
        for (const input of [page, long]) {
            const want = run([nativeTool], args, input);
            const got = run([bin], args, input);
            const what = `fenwrack ${args.join(' ')} (${input.length} bytes)`;
            assert.equal(got.status, want.status, what);
            assert.deepEqual(got.stdout, want.stdout, what);
            assert.deepEqual(got.stderr, want.stderr, what);
        }
    }
    assert.equal(installed.length > 0, true);

    // Main content on a page of tests/main_content/, and from an empty input.
    const article = readFileSync(new URL('../../tests/main_content/0488.html', import.meta.url));
    for (const input of [article, Buffer.alloc(0)]) {
        const want = run([nativeTool], ['--main'], input);
        const got = run([bin], ['--main'], input);
        assert.equal(got.status, want.status, `fenwrack --main (${input.length} bytes)`);
        assert.deepEqual(got.stdout, want.stdout, `fenwrack --main (${input.length} bytes)`);
        assert.deepEqual(got.stderr, want.stderr, `fenwrack --main (${input.length} bytes)`);
    }

    // FENWRACK_CHUNK_PATH: a row both have, and one the module lacks (each lists its own rows).
    for (const [value, status] of [['none', 0], ['', 0], ['avx9', 1]]) {
        const env = { ...process.env, FENWRACK_CHUNK_PATH: value };
        const want = spawnSync(nativeTool, ['--reader'], { input: page, env });
        const got = spawnSync(bin, ['--reader'], { input: page, env });
        assert.equal(want.status, status, `the native command, FENWRACK_CHUNK_PATH=${value}`);
        assert.equal(got.status, want.status, `FENWRACK_CHUNK_PATH=${value}`);
        assert.deepEqual(got.stdout, want.stdout, `FENWRACK_CHUNK_PATH=${value}`);
        assert.equal(String(got.stderr).replace(/has: [^)]*\)/, ''), String(want.stderr).replace(/has: [^)]*\)/, ''),
            `FENWRACK_CHUNK_PATH=${value}`);
    }

    // Failures: writing to a full device, reading a directory.
    for (const [what, file, at] of [['a full device', '/dev/full', 1], ['a directory as input', '/', 0]]) {
        if (!existsSync(file)) continue;
        const fd = openSync(file, at === 1 ? 'w' : 'r');
        const stdio = ['pipe', 'pipe', 'pipe'];
        stdio[at] = fd;
        const want = run([nativeTool], [], page, stdio);
        const got = run([bin], [], page, stdio);
        closeSync(fd);
        assert.equal(want.status, 2, `the native command, ${what}`);
        assert.equal(got.status, want.status, what);
        assert.equal(String(got.stderr), String(want.stderr), what);
    }
});
