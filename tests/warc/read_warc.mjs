// Reads a WARC file with warcio.js, an independent reader, and prints its
// records as JSON: type, header fields, the block (base64, when asked for)
// and whether the block's SHA-1 matches WARC-Block-Digest.  With --count,
// prints for each file the number of records read and the error that
// stopped the reading, if any, and the type and WARC-Record-ID of each
// record read before it.
//     node read_warc.mjs WARCIO_DIR FILE [--blocks]
//     node read_warc.mjs WARCIO_DIR --count FILE...
import { createHash } from "node:crypto";
import { createReadStream } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [warcioDir, file, blocksFlag] = process.argv.slice(2);
const { WARCParser } = await import(pathToFileURL(join(warcioDir, "node_modules", "warcio", "dist", "index.js")));

if (file === "--count") {
  const counts = {};
  for (const path of process.argv.slice(4)) {
    let records = 0, error = null;
    const ids = [];
    try {
      for await (const record of new WARCParser(createReadStream(path))) {
        await record.readFully(false);
        records++;
        ids.push([record.warcType || null, record.warcHeader("WARC-Record-ID") || null]);
      }
    } catch (e) {
      error = String(e && e.message ? e.message : e);
    }
    counts[path] = { records, error, ids };
  }
  // A pipe takes the text in pieces: exit once it has all of it.
  await new Promise((done) => process.stdout.write(JSON.stringify(counts), done));
  process.exit(0);
}

function base32(bytes) {
  const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  let bits = 0, value = 0, out = "";
  for (const b of bytes) {
    value = (value << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += alphabet[(value >>> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += alphabet[(value << (5 - bits)) & 31];
  return out;
}

const records = [];
const parser = new WARCParser(createReadStream(file), { keepHeadersCase: true });
for await (const record of parser) {
  const headers = [...record.warcHeaders.headers.entries()];
  const entry = { type: record.warcType, headers };
  if (blocksFlag === "--blocks" && record.warcType !== "response" && record.warcType !== "request") {
    const block = await record.readFully(false);
    const digest = "sha1:" + base32(createHash("sha1").update(block).digest());
    const claimed = record.warcHeader("WARC-Block-Digest");
    entry.block = Buffer.from(block).toString("base64");
    entry.digestOk = claimed === undefined ? null : claimed === digest;
  }
  records.push(entry);
}
process.stdout.write(JSON.stringify(records));
