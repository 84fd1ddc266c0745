// Chromium's text of HTML pages: document.title + "\n" + document.body.innerText,
// with scripting off, every request but the page itself refused and the
// page's own style sheets disabled, so that only the browser's default style
// sheet (and the elements' style attributes) lay the text out.
//
//     node browser_text.mjs text [OPTIONS] [FILE...]   the text of each page; one FILE and no
//                                                     --cache: the text on standard output
//     node browser_text.mjs check [OPTIONS] [CASES...] every CASES/*.html against its kept .txt
//     node browser_text.mjs update [OPTIONS] [CASES...] rewrite the kept .txt that differ
//
// OPTIONS: --cache DIR (texts kept as DIR/<browser>/<sha256 of the page>.txt),
// --list FILE (more page paths, one a line), --jobs N (pages at once),
// --timeout SECONDS (for each page).  CASES defaults to the cases and pending
// folders beside this script.  Chromium is $CHROMIUM, or chromium on PATH.
// Each page is served as its bytes, Content-Type text/html; charset=utf-8, by
// a server on 127.0.0.1 that lives as long as the script.  A page that fails
// is reported on standard error and skipped; the exit status is then 1.
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { cpus, tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";

const here = dirname(fileURLToPath(import.meta.url));

function usage(message) {
  if (message) process.stderr.write(`browser_text: ${message}\n`);
  process.stderr.write("usage: node browser_text.mjs text|check|update [--cache DIR] [--list FILE] " +
                       "[--jobs N] [--timeout SECONDS] [FILE... | CASES]\n");
  process.exit(2);
}

function parseArguments(argv) {
  const [command, ...rest] = argv;
  if (!["text", "check", "update"].includes(command)) usage(command ? `unknown command ${command}` : "");
  const options = { command, cache: null, jobs: Math.min(8, cpus().length), timeout: 30, paths: [] };
  for (let i = 0; i < rest.length; ++i) {
    const arg = rest[i];
    const value = () => (++i < rest.length ? rest[i] : usage(`${arg} wants a value`));
    if (arg === "--cache") options.cache = value();
    else if (arg === "--list") options.paths.push(...readFileSync(value(), "utf8").split("\n").filter(Boolean));
    else if (arg === "--jobs") options.jobs = Math.max(1, Number.parseInt(value(), 10) || 1);
    else if (arg === "--timeout") options.timeout = Number(value()) || 30;
    else if (arg.startsWith("--")) usage(`unknown option ${arg}`);
    else options.paths.push(arg);
  }
  return options;
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(delimiter))
    for (const name of ["chromium", "chromium-browser"])
      if (dir && existsSync(join(dir, name))) return join(dir, name);
  if (existsSync("/usr/bin/chromium")) return "/usr/bin/chromium";
  throw new Error("no chromium on PATH (set CHROMIUM)");
}

// The page's own style sheets are turned off before innerText lays the text
// out; document.body is null only for a document without one (a frameset
// page has its frameset there).
function pageText() {
  for (const sheet of document.styleSheets) sheet.disabled = true;
  return [document.title + "\n" + (document.body ? document.body.innerText : ""), location.href];
}

function withTimeout(promise, seconds, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer in ${seconds} s`)), seconds * 1000);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Serves each page under its own address; every other address is 404.
async function startServer() {
  const pages = new Map();
  const server = createServer((request, response) => {
    const body = pages.get(request.url);
    if (request.method !== "GET" || body === undefined) {
      response.writeHead(404, { "Content-Type": "text/plain" });
      response.end();
      return;
    }
    // A sandboxed page (without allow-scripts) does not follow a meta refresh.
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Content-Length": body.length,
                              "Cache-Control": "no-store", "Content-Security-Policy": "sandbox" });
    response.end(body);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return { server, pages, origin: `http://127.0.0.1:${server.address().port}` };
}

async function launch() {
  const userDataDir = mkdtempSync(join(tmpdir(), "browser-text-"));
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: findChromium(), headless: true, userDataDir, args, protocolTimeout: 120000,
  });
  return { browser, userDataDir };
}

// One tab: scripting off, and only the one address it is told to load, once
// (a meta refresh or a link to elsewhere is refused).
async function openTab(browser) {
  const tab = await browser.newPage();
  await tab.setJavaScriptEnabled(false);
  await tab.setRequestInterception(true);
  tab.allowed = null;
  tab.on("request", request => {
    if (request.isInterceptResolutionHandled()) return;
    if (request.url() === tab.allowed && request.isNavigationRequest() && request.frame() === tab.mainFrame()) {
      tab.allowed = null;
      request.continue();
    } else {
      request.abort("blockedbyclient");
    }
  });
  return tab;
}

async function renderOn(tab, url, timeout) {
  tab.allowed = url;
  const response = await tab.goto(url, { waitUntil: "load", timeout: timeout * 1000 });
  if (!response || response.status() !== 200) throw new Error(`page not loaded (${response?.status()})`);
  const [text, where] = await withTimeout(tab.evaluate(pageText), timeout, "innerText");
  if (where !== url) throw new Error(`the page went to ${where}`);
  return text;
}

// Starts the server and the browser; render(pages) renders pages (objects
// with a name and bytes) with `jobs` tabs at once and gives a Map name ->
// text, and the names of those that failed, each reported as it fails.
async function startSession({ jobs, timeout }) {
  const { server, pages: served, origin } = await startServer();
  let launched;
  try {
    launched = await launch();
  } catch (error) {
    server.close();
    throw error;
  }
  const { browser, userDataDir } = launched;
  const version = (await browser.version()).replace(/[^A-Za-z0-9._-]+/g, "-");
  let serial = 0;
  async function render(pages) {
    const texts = new Map();
    const failures = [];
    let next = 0;
    async function worker() {
      let tab = await openTab(browser);
      while (next < pages.length) {
        const page = pages[next++];
        const path = `/${++serial}/page.html`;
        served.set(path, page.bytes);
        try {
          texts.set(page.name, await renderOn(tab, origin + path, timeout));
        } catch (error) {
          failures.push(page.name);
          process.stderr.write(`browser_text: ${page.name}: ${String(error.message || error).split("\n")[0]}\n`);
          await tab.close().catch(() => {});
          tab = await openTab(browser);
        } finally {
          served.delete(path);
        }
      }
      await tab.close().catch(() => {});
    }
    await Promise.all(Array.from({ length: Math.min(jobs, pages.length) }, worker));
    return { texts, failures };
  }
  async function close() {
    await browser.close().catch(() => {});
    server.close();
    rmSync(userDataDir, { recursive: true, force: true });
  }
  return { version, render, close };
}

async function withSession(options, use) {
  const session = await startSession(options);
  try {
    return await use(session);
  } finally {
    await session.close();
  }
}

function sha256(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

function writeAtomically(path, data) {
  const temporary = `${path}.${process.pid}.tmp`;
  writeFileSync(temporary, data);
  renameSync(temporary, path);
}

// The browser's version names the cache's folder, so that a new Chromium
// renders every page again.
async function textCommand(options) {
  if (options.paths.length === 0) usage("no pages");
  const pages = [];
  for (const path of options.paths) {
    try {
      const bytes = readFileSync(path);
      pages.push({ name: path, bytes, hash: sha256(bytes) });
    } catch (error) {
      process.stderr.write(`browser_text: ${path}: ${error.message}\n`);
    }
  }
  const unreadable = options.paths.length - pages.length;
  if (!options.cache) {
    if (pages.length !== 1 || unreadable) usage("several pages want --cache DIR");
    const { texts } = await withSession(options, session => session.render(pages));
    if (!texts.has(pages[0].name)) return 1;
    process.stdout.write(texts.get(pages[0].name));
    return 0;
  }
  const started = Date.now();
  return withSession(options, async session => {
    const folder = join(options.cache, session.version);
    mkdirSync(folder, { recursive: true });
    const wanted = new Map();
    for (const page of pages)
      if (!wanted.has(page.hash) && !existsSync(join(folder, `${page.hash}.txt`))) wanted.set(page.hash, page);
    const { texts, failures } = await session.render([...wanted.values()]);
    for (const page of wanted.values())
      if (texts.has(page.name)) writeAtomically(join(folder, `${page.hash}.txt`), texts.get(page.name));
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    process.stderr.write(`browser_text: ${pages.length} pages, ${pages.length - wanted.size} from the cache, ` +
                         `${texts.size} rendered, ${failures.length + unreadable} failed, in ${seconds} s; ` +
                         `texts in ${folder}\n`);
    return failures.length + unreadable ? 1 : 0;
  });
}

function visible(text) {
  return text.split(/(?<=\n)/).map(line => "    " + JSON.stringify(line)).join("\n") || '    ""';
}

// The kept texts of each CASES folder: by default the cases beside this
// script, and the pending ones (cases whose rule the library does not have yet).
async function casesCommand(options) {
  const folders = options.paths.length ? options.paths
    : [join(here, "cases"), join(here, "pending")].filter(folder => existsSync(folder));
  const pages = [];
  for (const folder of folders)
    for (const name of readdirSync(folder).filter(name => name.endsWith(".html")).sort())
      pages.push({ name: join(folder, name), bytes: readFileSync(join(folder, name)) });
  const { texts, failures } = await withSession(options, session => session.render(pages));
  let differing = 0;
  for (const { name: path } of pages) {
    if (!texts.has(path)) continue;
    const name = path.slice(path.lastIndexOf("/") + 1);
    const keptPath = path.replace(/\.html$/, ".txt");
    const kept = existsSync(keptPath) ? readFileSync(keptPath, "utf8") : null;
    const text = texts.get(path);
    if (kept === text) continue;
    ++differing;
    if (options.command === "update") {
      writeAtomically(keptPath, text);
      process.stdout.write(`${kept === null ? "new" : "updated"}: ${name}\n${visible(text)}\n`);
    } else {
      process.stdout.write(`DIFFERS ${name}\n  kept:\n${kept === null ? "    (none)" : visible(kept)}\n` +
                           `  Chromium:\n${visible(text)}\n`);
    }
  }
  const verb = options.command === "update" ? "rewritten" : "differ from Chromium's text";
  process.stdout.write(`${pages.length} cases, ${differing} ${verb}, ${failures.length} failed to render\n`);
  return failures.length || (options.command === "check" && differing) ? 1 : 0;
}

const options = parseArguments(process.argv.slice(2));
try {
  process.exitCode = options.command === "text" ? await textCommand(options) : await casesCommand(options);
} catch (error) {
  process.stderr.write(`browser_text: ${error.stack || error}\n`);
  process.exitCode = 1;
}
