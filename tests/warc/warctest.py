"""What the fenwrack-warc tests share: WARC records written here (not by the
tool's code), a reader of the tool's output, the library's own conversion
of a page through chunked_convert, and running the tool."""
import gzip
import os
import struct
import subprocess
import sys
import uuid
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from checks import Checks as _Checks, real_pages_archive, tool_command  # noqa: E402,F401

SKIPPED = 77  # ctest's SKIP_RETURN_CODE for these tests


class Checks(_Checks):
    """Checks, and the parts that cannot run here: a test with no failure
    but a part left out reports itself skipped, with the reasons."""

    def __init__(self):
        super().__init__()
        self.skipped = []

    def skip(self, reason):
        self.skipped.append(reason)

    def finish(self):
        status = super().finish()
        if status == 0 and self.skipped:
            for reason in self.skipped:
                print(f"SKIP: {reason}")
            return SKIPPED
        return status


def warcio_js_missing(warcio_dir):
    """Why warcio.js cannot read files here, or None."""
    import shutil

    if shutil.which("node") is None:
        return "no node on PATH"
    if not os.path.isdir(os.path.join(warcio_dir or "", "node_modules", "warcio")):
        return f"no warcio.js in {warcio_dir} (tests/warc/install_warcio.sh)"
    return None


def warcio_js_ids(warcio_dir, paths):
    """For each file, what warcio.js reads of it: {path: {records, error, ids}}."""
    import json

    reader = os.path.join(os.path.dirname(os.path.abspath(__file__)), "read_warc.mjs")
    out = subprocess.run(["node", reader, warcio_dir, "--count", *paths], capture_output=True, check=True).stdout
    return json.loads(out)

# The namespace of the tool's record IDs: uuid5(NAMESPACE_URL, this URL).
ID_NAMESPACE = uuid.uuid5(uuid.NAMESPACE_URL, "https://fenwrack.invalid/fenwrack-warc")
DATE = b"2026-12-31T12:00:00Z"


def record(kind, block, record_id, fields=(), version=b"WARC/1.0"):
    """One WARC record: the mandatory fields, then fields, then the block."""
    head = [version, b"WARC-Type: " + kind, b"WARC-Record-ID: " + record_id, b"WARC-Date: " + DATE]
    head += [name + b": " + value for name, value in fields]
    head.append(b"Content-Length: %d" % len(block))
    return b"\r\n".join(head) + b"\r\n\r\n" + block + b"\r\n\r\n"


def record_id(n):
    return b"<urn:uuid:%s>" % str(uuid.UUID(int=n)).encode()


def http_response(body, headers=((b"Content-Type", b"text/html"),), status=b"200 OK"):
    lines = [b"HTTP/1.1 " + status] + [name + b": " + value for name, value in headers]
    return b"\r\n".join(lines) + b"\r\n\r\n" + body


def response(n, body, headers=((b"Content-Type", b"text/html"),), uri=None):
    uri = uri or b"http://example.org/%d" % n
    return record(b"response", http_response(body, headers), record_id(n),
                  [(b"WARC-Target-URI", uri), (b"Content-Type", b"application/http; msgtype=response")])


def gzip_each(records):
    """Gzipped record by record, as crawlers write WARC files."""
    return b"".join(gzip.compress(r, 6, mtime=0) for r in records)


def gzip_member(data, name=None, comment=None, extra=None, header_crc=False):
    """data as one gzip member whose header has the optional fields given (a
    name, a comment, an extra field, the header's own CRC), as few writers
    set them."""
    flags = (header_crc and 2) | (extra is not None and 4) | (name is not None and 8) | (comment is not None and 16)
    head = b"\x1f\x8b\x08" + bytes([flags]) + b"\0\0\0\0\0\xff"
    if extra is not None:
        head += struct.pack("<H", len(extra)) + extra
    head += b"".join(field + b"\0" for field in (name, comment) if field is not None)
    if header_crc:
        head += struct.pack("<H", zlib.crc32(head) & 0xffff)
    deflate = zlib.compressobj(6, zlib.DEFLATED, -zlib.MAX_WBITS)
    trailer = struct.pack("<II", zlib.crc32(data), len(data) & 0xffffffff)
    return head + deflate.compress(data) + deflate.flush() + trailer


def gunzip_members(data):
    """The members of a gzip file, each decompressed."""
    members = []
    while data:
        d = zlib.decompressobj(16 + zlib.MAX_WBITS)
        members.append(d.decompress(data) + d.flush())
        data = d.unused_data
    return members


def parse_warc(data):
    """The records of a WARC file (plain, or gzipped in any way) as
    (version, [(name, value)], block); raises ValueError on anything else."""
    if data[:2] == b"\x1f\x8b":
        data = b"".join(gunzip_members(data))
    records = []
    at = 0
    while at < len(data):
        end = data.index(b"\r\n\r\n", at)
        lines = data[at:end].split(b"\r\n")
        fields = [tuple(line.split(b": ", 1)) for line in lines[1:]]
        length = int(dict(fields)[b"Content-Length"])
        block = data[end + 4:end + 4 + length]
        if len(block) != length or data[end + 4 + length:end + 8 + length] != b"\r\n\r\n":
            raise ValueError("record at %d is not whole" % at)
        records.append((lines[0], fields, block))
        at = end + 8 + length
    return records


def named(data, name):
    """The tool's plain output, as written to a file called name: its
    warcinfo record names it."""
    head = b"WARC-Type: warcinfo\r\nWARC-Date: "
    at = data.index(b"\r\n", data.index(head) + len(head)) + 2
    return data[:at] + b"WARC-Filename: " + name.encode() + b"\r\n" + data[at:]


def conversions(data):
    """The conversion records of the tool's output: {Refers-To: (fields, text)}."""
    found = {}
    for _, fields, block in parse_warc(data):
        f = dict(fields)
        if f[b"WARC-Type"] == b"conversion":
            found[f[b"WARC-Refers-To"]] = (f, block)
    return found


def conversion_id(source_id, options):
    """The ID the tool gives the conversion of the record source_id."""
    name = b"conversion " + options.encode() + b" " + source_id
    return b"<urn:uuid:%s>" % str(uuid.uuid5(ID_NAMESPACE, name.decode("latin-1"))).encode()


class Library:
    """The library's own conversion of a page: chunked_convert."""

    def __init__(self, chunked_convert):
        self.program = tool_command(chunked_convert)
        probe = subprocess.run([*self.program, "--reader-text", "utf8"], input=b"<p>", capture_output=True)
        # Until the library has it, fenwrack_init turns the flag down.
        self.has_reader_text = probe.returncode == 0

    def convert(self, page, mode="utf8", options=()):
        """The text of page as fenwrack-warc gives it with the given options
        (--layout=browser, --keep-scripts)."""
        args = ["--reader-text"] if "--layout=browser" in options else ["--index-layout"]
        if "--keep-scripts" in options:
            args.append("--keep-scripts")
        return subprocess.run([*self.program, *args, mode], input=page, capture_output=True, check=True).stdout


def run(tool, args, data=b"", cwd=None):
    """The tool's (stdout, stderr, status) for args and standard input."""
    r = subprocess.run([*tool, *args], input=data, capture_output=True, cwd=cwd)
    return r.stdout, r.stderr, r.returncode


REPAIRS = ("line-ends", "length", "version", "header-lines", "garbage", "no-id", "no-date", "raw-body")


def summary(converted, skipped=(0, 0, 0, 0, 0), broken=0, repairs=None):
    """The tool's summary line; repairs is {name: count}."""
    skipped = tuple(skipped) + (0,) * (5 - len(skipped))
    records = converted + sum(skipped)
    repairs = repairs or {}
    kinds = ", ".join(f"{name} {repairs[name]}" for name in REPAIRS if repairs.get(name))
    return (b"fenwrack-warc: records %d read, %d converted, %d skipped (not-response %d, not-http %d, "
            b"not-html %d, encoding %d, empty %d), %d broken, %d repaired%s\n"
            % (records, converted, sum(skipped), *skipped, broken, sum(repairs.values()),
               f" ({kinds})".encode() if kinds else b""))
