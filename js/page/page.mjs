// The page: the package's browser entry converting what is pasted, dropped,
// chosen as a file or fetched from a URL, on every change.  The text's bytes
// are shown as their mode means them: UTF-8, ISO 8859-1, or code page 437.
import { convert, createTransformStream, info, init } from '../lib/browser.mjs';

const cp437High = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀' +
    'αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

const $ = (id) => document.getElementById(id);
const input = $('input');
const output = $('output');
const status = $('status');

// The bytes of the last text, for saving and for the page's tests.
let lastText = new Uint8Array(0);
// A dropped or chosen file's own bytes, until the HTML is edited.
let fileBytes = null;

function options() {
    return { mode: $('mode').value, readerText: $('reader-text').checked };
}

function show(bytes, mode) {
    lastText = bytes;
    if (mode === 'utf8') {
        output.textContent = new TextDecoder('utf-8', { ignoreBOM: true }).decode(bytes);
    } else {
        let text = '';
        for (const b of bytes) text += b < 0x80 || mode === 'ansi' ? String.fromCharCode(b) : cp437High[b - 0x80];
        output.textContent = text;
    }
    $('output-size').textContent = `${bytes.length.toLocaleString()} bytes`;
    document.body.dataset.converted = String(Number(document.body.dataset.converted ?? 0) + 1);
}

function say(message, isError = false) {
    status.textContent = message;
    status.classList.toggle('error', isError);
}

function refresh() {
    const bytes = fileBytes ?? new TextEncoder().encode(input.value);
    $('input-size').textContent = `${bytes.length.toLocaleString()} bytes`;
    const started = performance.now();
    const text = convert(bytes, options());
    const ms = performance.now() - started;
    show(text, options().mode);
    const { simd, version } = info();
    say(`fenwrack ${version}, ${simd ? 'SIMD128' : 'scalar'} module: ${ms < 0.1 ? 'under 0.1' : ms.toFixed(1)} ms`);
}

function takeFile(file) {
    file.arrayBuffer().then((buffer) => {
        fileBytes = new Uint8Array(buffer);
        // Shown as UTF-8 (a file in another charset shows replacement
        // characters here), but converted from its own bytes.
        input.value = new TextDecoder().decode(fileBytes);
        refresh();
        say(`${status.textContent} (${file.name})`);
    }, (error) => say(`${file.name}: ${error.message}`, true));
}

// The body of a fetch, converted as it arrives.
async function fetchAndConvert() {
    const url = $('url').value.trim();
    if (url === '') return say('Give a URL to fetch first.', true);
    const mode = options().mode;
    try {
        const response = await fetch(url);
        if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
        const pieces = [];
        let length = 0;
        const reader = response.body.pipeThrough(createTransformStream(options())).getReader();
        for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            pieces.push(value);
            length += value.length;
            say(`${url}: ${length.toLocaleString()} bytes of text so far`);
        }
        const all = new Uint8Array(length);
        let at = 0;
        for (const piece of pieces) {
            all.set(piece, at);
            at += piece.length;
        }
        fileBytes = null;
        show(all, mode);
        say(`${url}: ${length.toLocaleString()} bytes of text, streamed in ${pieces.length} pieces`);
        document.body.dataset.fetched = String(Number(document.body.dataset.fetched ?? 0) + 1);
    } catch (error) {
        say(`${url}: ${error.message}`, true);
    }
}

function save() {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([lastText], { type: 'text/plain' }));
    link.download = 'text.txt';
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

input.addEventListener('input', () => {
    fileBytes = null;
    refresh();
});
$('mode').addEventListener('change', refresh);
$('reader-text').addEventListener('change', refresh);
$('file').addEventListener('change', (event) => event.target.files[0] && takeFile(event.target.files[0]));
$('fetch').addEventListener('click', fetchAndConvert);
$('download').addEventListener('click', save);
input.addEventListener('dragover', (event) => {
    event.preventDefault();
    input.classList.add('dropping');
});
input.addEventListener('dragleave', () => input.classList.remove('dropping'));
input.addEventListener('drop', (event) => {
    event.preventDefault();
    input.classList.remove('dropping');
    if (event.dataTransfer.files[0]) takeFile(event.dataTransfer.files[0]);
});

// For tests and the curious: the bytes of the text on show.
window.fenwrackPage = { lastText: () => lastText };

init().then(() => {
    refresh();
    document.body.dataset.ready = 'true';
}, (error) => say(`The module did not load: ${error.message}`, true));
