#!/usr/bin/env node
// fenwrack on Node: the command's arguments, output and exit statuses, over
// the package's module.  Reads standard input to its end, writes the text to
// standard output as each block is converted.  Only the first argument is
// looked at; one that is not known is ANSI mode, as for the command.
// --main reads the whole of standard input and writes its main content.
// FENWRACK_CHUNK_PATH names a row of the module's chunk-path table, as it
// names one of the native library's for the command.
import { readSync, writeSync } from 'node:fs';

import { convert, createConverter, info } from '../lib/node.mjs';

const helpStatus = 1;
const badSettingStatus = 1;
const ioFailureStatus = 2;
const blockSize = 256 * 1024;

const { version, copyright, chunkPaths } = info();
// The help text is the command's, bytes and all (0xFE is code page 437's
// square), written as bytes.
const helpText = Buffer.from(`\nFENWRACK v${version} \xfe By the FENWRACK project, see man fenwrack\n\n` +
    'Syntax: FENWRACK [{/ANSI | /ASCII | /UTF8}] < infile.htm > outfile.txt\n' +
    'If neither /ansi or /ascii is specified, /ansi is assumed\n', 'latin1');
const versionText = Buffer.from(`fenwrack ${version}\n${copyright}\n`);

// The C library's words for the errors, as the command writes them.
const errorWords = {
    EPIPE: 'Broken pipe', EBADF: 'Bad file descriptor', EISDIR: 'Is a directory', EIO: 'Input/output error',
    ENOSPC: 'No space left on device', EACCES: 'Permission denied', EINVAL: 'Invalid argument', EFBIG: 'File too large',
    EDQUOT: 'Disk quota exceeded', ECONNRESET: 'Connection reset by peer', ENXIO: 'No such device or address',
};

function fail(what, error) {
    const reason = errorWords[error.code] ?? error.message.replace(/^[A-Z]+: /, '').replace(/, (read|write)$/, '');
    try {
        writeSync(2, `fenwrack: ${what} error: ${reason}\n`);
    } catch {}
    process.exit(ioFailureStatus);
}

// A descriptor left non-blocking by another process says EAGAIN: wait a
// little and try again, as the command waits in poll().
const pause = new Int32Array(new SharedArrayBuffer(4));
function again(error) {
    if (error.code === 'EAGAIN' || error.code === 'EWOULDBLOCK') {
        Atomics.wait(pause, 0, 0, 1);
        return true;
    }
    return error.code === 'EINTR';
}

function write(bytes) {
    for (let at = 0; at < bytes.length; ) {
        try {
            at += writeSync(1, bytes, at, bytes.length - at);
        } catch (error) {
            if (!again(error)) fail('write', error);
        }
    }
}

function read(buffer) {
    for (;;) {
        try {
            return readSync(0, buffer, 0, buffer.length, null);
        } catch (error) {
            if (error.code === 'EOF') return 0;
            if (!again(error)) fail('read', error);
        }
    }
}

function modeOf(arg) {
    if (arg === undefined) return { mode: 'ansi' };
    if (arg === '--help' || arg === '--version') {
        write(arg === '--help' ? helpText : versionText);
        process.exit(0);
    }
    if (arg === '--reader') return { mode: 'utf8', readerText: true };
    if (arg === '--main') return { mainContent: true };
    if (arg === '/?' || arg === '-?') {
        write(helpText);
        process.exit(helpStatus);
    }
    // Only the letters a to z are compared without regard to case.
    const lower = arg.replace(/[A-Z]/g, (c) => c.toLowerCase());
    if (lower === '/ascii' || lower === '-ascii') return { mode: 'ascii' };
    if (lower === '/utf8' || lower === '-utf8') return { mode: 'utf8' };
    return { mode: 'ansi' };
}

// The row that FENWRACK_CHUNK_PATH names, or the module's best when it is
// unset or empty; a name the module lacks ends the process before anything
// is read.
function chunkPathOption() {
    const name = process.env.FENWRACK_CHUNK_PATH;
    if (name === undefined || name === '') return {};
    if (chunkPaths.includes(name)) return { chunkPath: name };
    writeSync(2, `fenwrack: FENWRACK_CHUNK_PATH=${name}: no such chunk path (this build has: ${chunkPaths.join(' ')})\n`);
    process.exit(badSettingStatus);
}

// Main content reads the whole page first, and takes no chunk path.
function writeMainContent() {
    const pieces = [];
    for (let block = Buffer.allocUnsafe(blockSize), got; (got = read(block)) !== 0; block = Buffer.allocUnsafe(blockSize))
        pieces.push(block.subarray(0, got));
    let text;
    try {
        text = convert(Buffer.concat(pieces), { mainContent: true });
    } catch (error) {
        if (!(error instanceof RangeError)) throw error;
        writeSync(2, `fenwrack: read error: ${/2 GiB/.test(error.message) ? 'main content takes pages of up to 2 GiB' : 'no memory for the whole page'}\n`);
        process.exit(ioFailureStatus);
    }
    write(text);
}

const options = modeOf(process.argv[2]);
if (options.mainContent) {
    writeMainContent();
} else {
    const converter = createConverter({ ...options, ...chunkPathOption() });
    const block = Buffer.allocUnsafe(blockSize);
    for (let got; (got = read(block)) !== 0; ) write(converter.feed(block.subarray(0, got)));
    write(converter.finish());
}
