// npm pack's first step: the package's WebAssembly modules, and the copies
// inlined as base64, must be there and newer than the sources they are built
// from.  In a checkout they are built (cmake --preset wasm and
// cmake --build --preset wasm, from the project's root) where they are
// missing or older; where they cannot be built, npm pack stops and says how.
import { execFileSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const packageDir = fileURLToPath(new URL('..', import.meta.url));
const projectDir = path.dirname(packageDir);
const built = ['fenwrack.wasm', 'fenwrack-simd.wasm', 'fenwrack-main.wasm', 'inline.mjs', 'inline.cjs', 'inline-main.mjs', 'inline-main.cjs'].map((name) => path.join(packageDir, 'wasm', name));
const how = 'from the project\'s root: cmake --preset wasm && cmake --build --preset wasm ' +
    '(clang, lld, and the packages wasi-libc and libc++-14-dev-wasm32 on Debian), then npm pack again';

function newest(file) {
    if (!statSync(file).isDirectory()) return statSync(file).mtimeMs;
    return Math.max(0, ...readdirSync(file).map((entry) => newest(path.join(file, entry))));
}

function oldestBuilt() {
    return Math.min(...built.map((file) => (existsSync(file) ? statSync(file).mtimeMs : -Infinity)));
}

const inCheckout = existsSync(path.join(projectDir, 'CMakePresets.json')) && existsSync(path.join(projectDir, 'src'));
if (inCheckout) {
    const sources = [path.join(projectDir, 'src'), path.join(projectDir, 'include'), path.join(projectDir, 'cmake', 'wasm.cmake'),
        path.join(packageDir, 'scripts', 'inline.mjs')];
    if (oldestBuilt() < Math.max(...sources.map(newest))) {
        console.error('fenwrack: building the WebAssembly modules (cmake --preset wasm, cmake --build --preset wasm)');
        try {
            execFileSync('cmake', ['--preset', 'wasm'], { cwd: projectDir, stdio: ['ignore', 'ignore', 'inherit'] });
            execFileSync('cmake', ['--build', '--preset', 'wasm'], { cwd: projectDir, stdio: ['ignore', 'ignore', 'inherit'] });
        } catch (error) {
            const why = error.code === 'ENOENT' ? 'cmake is not on PATH' : `cmake failed: ${error.message.split('\n')[0]}`;
            console.error(`fenwrack: the WebAssembly modules did not build (${why}): build them ${how}`);
            process.exit(1);
        }
    }
}
const missing = built.filter((file) => !existsSync(file));
if (missing.length !== 0) {
    console.error(`fenwrack: npm pack needs ${missing.map((file) => path.relative(packageDir, file)).join(', ')}: build them ${how}`);
    process.exit(1);
}
