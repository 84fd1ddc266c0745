// Makes lib/core.cjs from lib/core.mjs, and lib/node.d.cts and
// lib/inline.d.cts from lib/fenwrack.d.mts and lib/node.d.mts or
// lib/inline.d.mts, so that CommonJS gets the same code and types as ESM (a
// CommonJS declaration file cannot re-export an ESM one).  With --check,
// writes nothing and fails when one is out of date.
import { readFileSync, writeFileSync } from 'node:fs';

const lib = new URL('../lib/', import.meta.url);
const check = process.argv.includes('--check');

function commonJsOf(source) {
    const names = [];
    const body = source.replace(/^export (async function|function|const) (\w+)/gm, (_, kind, name) => {
        names.push(name);
        return `${kind} ${name}`;
    });
    if (/^\s*(import|export)\b/m.test(body)) throw new Error('lib/core.mjs: only top-level "export function" and "export const"');
    return `'use strict';\n// Made from core.mjs by scripts/generate.mjs: edit that file instead.\n${body}\nmodule.exports = { ${names.join(', ')} };\n`;
}

function typesForCommonJs(from) {
    return (source) => {
        const common = readFileSync(new URL('fenwrack.d.mts', lib), 'utf8');
        const own = source.replace(/^(export \*|import type \{[^}]*\}) from '\.\/fenwrack\.mjs';\n/gm, '');
        // The calls that the entry declares itself replace the common ones.
        const ownNames = new Set([...own.matchAll(/^export declare function (\w+)/gm)].map((m) => m[1]));
        const kept = common.replace(/^(\/\*\*[^\n]*\*\/\n)?export declare function (\w+)[^\n]*\n/gm,
            (line, doc, name) => (ownNames.has(name) ? '' : line));
        return `// Made from fenwrack.d.mts and ${from} by scripts/generate.mjs: edit those instead.\n${kept}\n${own}`;
    };
}

let stale = 0;
for (const [from, to, make] of [['core.mjs', 'core.cjs', commonJsOf], ['node.d.mts', 'node.d.cts', typesForCommonJs('node.d.mts')],
    ['inline.d.mts', 'inline.d.cts', typesForCommonJs('inline.d.mts')]]) {
    const wanted = make(readFileSync(new URL(from, lib), 'utf8'));
    let present = null;
    try {
        present = readFileSync(new URL(to, lib), 'utf8');
    } catch {}
    if (present === wanted) continue;
    if (check) {
        console.error(`lib/${to} is not made from lib/${from}: run node scripts/generate.mjs`);
        stale++;
    } else {
        writeFileSync(new URL(to, lib), wanted);
        console.log(`wrote lib/${to}`);
    }
}
process.exitCode = stale === 0 ? 0 : 1;
