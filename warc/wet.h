/* WARC in, WET out: the text of every HTML page of a web crawl, each as
 * one WARC "conversion" record, by the fenwrack conversion, as Common Crawl
 * writes its WET files.
 *
 * The inputs are WARC files (WARC 0.17 to 1.1) or ARC files (versions 1
 * and 2), plain, gzipped record by record or gzipped whole, read as
 * leniently as warcio reads them: each departure from the format that can
 * be read past without losing data is repaired and counted.  The output
 * starts with a "warcinfo" record and holds a "conversion" record of
 * Content-Type text/plain for each HTML "response" or "resource" record
 * whose text is not empty.  The same inputs and options always give the
 * same output bytes.
 *
 *     struct wet_options options = {FENWRACK_UTF8, 0, 1, NULL, NULL, NULL};
 *     struct wet_report report;
 *     const char *inputs[] = {"crawl/a.warc.gz"};
 *     int status = wet_convert_paths(&options, inputs, 1, "out/a.wet.gz", &report);
 *     if (status != WET_OK)
 *         fprintf(stderr, "%s\n", report.message);
 *
 * No global state: calls in different threads are independent.  Each call
 * allocates its buffers (tens of MiB at most, plus room for the largest
 * HTML page, itself at most WET_MOST_PAGE_BYTES) and frees them before it
 * returns.  See fenwrack-warc(1). */
#ifndef FENWRACK_WET_H
#define FENWRACK_WET_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "fenwrack.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The status of a conversion, also the command's exit status.  When more
 * than one applies, WET_IO_ERROR wins over WET_BROKEN_INPUT. */
#define WET_OK 0           /* every input read to its end, all output written */
#define WET_USAGE 1        /* bad options: nothing was read or written */
#define WET_IO_ERROR 2     /* an input could not be opened or read, or the output not written */
#define WET_BROKEN_INPUT 3 /* an input is not WARC that can be read to its end; each record before the fault was converted */

/* Why a record got no conversion record.  Every record read is counted once,
 * as converted or under one of these. */
#define WET_SKIP_NOT_RESPONSE 0 /* a record type other than "response" (or "resource" of HTML) */
#define WET_SKIP_NOT_HTTP 1     /* a response that is not an HTTP response, or one in segments */
#define WET_SKIP_NOT_HTML 2     /* a payload type (or HTTP Content-Type) that is not HTML, or none */
#define WET_SKIP_ENCODING 3     /* gzip or deflate data that does not inflate, or a charset this system's iconv lacks */
#define WET_SKIP_EMPTY 4        /* a page whose text is empty */
#define WET_SKIP_REASONS 5

/* What was repaired, as readers repair it, in files that are read to their
 * end all the same.  Each repair is counted once under one of these. */
#define WET_REPAIR_LINE_ENDS 0  /* not CR LF CR LF after a block: fewer, more, LF alone, none */
#define WET_REPAIR_LENGTH 1     /* a Content-Length off by the line ends or one byte, or past its gzip member */
#define WET_REPAIR_VERSION 2    /* a version line in lower case */
#define WET_REPAIR_HEADER_LINES 3 /* header lines that end in LF alone (or CR CR LF) */
#define WET_REPAIR_GARBAGE 4    /* bytes between records, passed over up to the next WARC/ line */
#define WET_REPAIR_NO_ID 5      /* a record without WARC-Record-ID */
#define WET_REPAIR_NO_DATE 6    /* a record without WARC-Date */
#define WET_REPAIR_RAW_BODY 7   /* a transfer or content coding that is unknown or does not decode: the body as it is */
#define WET_REPAIR_KINDS 8

/* The most bytes of an HTML page held: the text of a longer page is that
 * of its first WET_MOST_PAGE_BYTES (before and after decoding), marked
 * WARC-Truncated. */
#define WET_MOST_PAGE_BYTES (64u << 20)

#define WET_MESSAGE_SIZE 1024

struct wet_report {
    int status;                          /* as returned */
    uint64_t records;                    /* WARC records read whole */
    uint64_t converted;                  /* conversion records written */
    uint64_t skipped[WET_SKIP_REASONS];  /* records read and not converted, by reason */
    uint64_t broken;                     /* inputs with a fault (the rest of such a file is not read) */
    uint64_t input_bytes;                /* bytes read from the inputs, as stored (compressed) */
    uint64_t output_bytes;               /* bytes written to the output, as stored */
    int error;                           /* errno of the first I/O problem (status WET_IO_ERROR), else 0 */
    /* The first problem, as "FILE: offset N: what" or "FILE: what", without
     * a program name or line end; empty when status is WET_OK. */
    char message[WET_MESSAGE_SIZE];
    uint64_t repaired;                   /* repairs, of every kind */
    uint64_t repairs[WET_REPAIR_KINDS];  /* repairs by kind */
    size_t input;                        /* the input being read, from 0 (for progress) */
};

/* How the text of a page is laid out: reader text (FENWRACK_READER_TEXT) in
 * the index layout (FENWRACK_INDEX_LAYOUT: trimmed lines, no empty ones, a
 * space at boxes and between cells, a final line end), or as the browser
 * shows it. */
#define WET_LAYOUT_INDEX 0
#define WET_LAYOUT_BROWSER 1

struct wet_options {
    int mode;         /* FENWRACK_UTF8, FENWRACK_ANSI or FENWRACK_ASCII (fenwrack.h) */
    int keep_scripts; /* 1: the bodies of script and style kept as text (FENWRACK_KEEP_SCRIPTS) */
    int gzip;         /* 1: each output record is its own gzip member; 0: plain WARC */
    /* Called with each problem (the same text as report.message) as it
     * happens, or NULL.  Every input is still read, up to its own fault. */
    void (*message)(void *arg, const char *text);
    /* Called after each block of input is read (every few MiB), with the
     * counts so far, or NULL. */
    void (*progress)(void *arg, const struct wet_report *so_far);
    void *arg; /* passed to message and progress */
    /* 1: no WARC-Identified-Content-Language (CLD2's guess) in the records. */
    int no_language;
    /* The WARC-Filename of the warcinfo record, or NULL for none;
     * wet_convert_paths gives the output file's name when this is NULL. */
    const char *output_name;
    /* WET_LAYOUT_INDEX (the default) or WET_LAYOUT_BROWSER. */
    int layout;
    /* 1: each page's text is its main content (fenwrack_main_content), in
     * UTF-8 mode only and without keep_scripts; the warcinfo says so. */
    int main_content;
};

/* Where input comes from: read() is called with room for cap bytes and
 * returns how many it put at buf, 0 at the end of the input, or -1 with
 * errno set.  open(), if not NULL, is called before the first read and
 * returns 0, or -1 with errno set (the input is then reported and passed
 * over); close(), if not NULL, is called when the input is done with,
 * whether it was read to its end or not.  Inputs are opened, read and
 * closed one at a time, in order.  name is used in messages. */
struct wet_source {
    long (*read)(void *ctx, void *buf, size_t cap);
    int (*open)(void *ctx);
    void (*close)(void *ctx);
    void *ctx;
    const char *name;
};

/* Where output goes: write() takes all n bytes and returns 0, or -1 with
 * errno set; no more writes follow a failure. */
struct wet_sink {
    int (*write)(void *ctx, const void *buf, size_t n);
    void *ctx;
    const char *name;
};

/* Converts the inputs in turn into one output (one warcinfo record, then
 * the conversion records of every input).  An input with a fault is
 * reported and the next one is read.  Fills *report and returns its status
 * (WET_USAGE for an unknown mode or null pointers: nothing is read then). */
int wet_convert(const struct wet_options *options, const struct wet_source *inputs, size_t input_count,
                const struct wet_sink *output, struct wet_report *report);

/* The same, with files: each input path opened in turn ("-" is standard
 * input), and the output created or truncated (NULL or "-" is standard
 * output).  The output is not opened when an input is the output file. */
int wet_convert_paths(const struct wet_options *options, const char *const *inputs, size_t input_count,
                      const char *output, struct wet_report *report);

/* The short name of a skip reason ("not-response", "not-http", "not-html",
 * "encoding", "empty"), or NULL. */
const char *wet_skip_reason_name(int reason);

/* The short name of a kind of repair ("line-ends", "length", "version",
 * "header-lines", "garbage", "no-id", "no-date", "raw-body"), or NULL. */
const char *wet_repair_name(int kind);

/* The name of a layout, as fenwrack-warc's --layout takes it: "index" or
 * "browser"; NULL for anything else. */
static inline const char *wet_layout_name(int layout)
{
    return layout == WET_LAYOUT_INDEX ? "index" : layout == WET_LAYOUT_BROWSER ? "browser" : NULL;
}

/* The layout of such a name, or -1. */
static inline int wet_layout_named(const char *name)
{
    return strcmp(name, "index") == 0 ? WET_LAYOUT_INDEX : strcmp(name, "browser") == 0 ? WET_LAYOUT_BROWSER : -1;
}

/* The name of an output mode, as fenwrack-warc's --mode and the Python
 * module's mode take it: "ascii", "ansi" or "utf8" for FENWRACK_ASCII,
 * FENWRACK_ANSI and FENWRACK_UTF8; NULL for anything else.  Inline, so that
 * a front end without the rest of this interface has the same names. */
static inline const char *wet_mode_name(int mode)
{
    return mode == FENWRACK_ASCII ? "ascii" : mode == FENWRACK_ANSI ? "ansi" : mode == FENWRACK_UTF8 ? "utf8" : NULL;
}

/* The mode of such a name, or -1. */
static inline int wet_mode_named(const char *name)
{
    const int modes[] = {FENWRACK_ASCII, FENWRACK_ANSI, FENWRACK_UTF8};
    for (size_t i = 0; i < sizeof modes / sizeof modes[0]; ++i)
        if (strcmp(name, wet_mode_name(modes[i])) == 0)
            return modes[i];
    return -1;
}

/* Whether output to a file of this name is gzipped record by record when
 * not asked either way: its name ends in ".gz". */
static inline int wet_gzip_by_name(const char *path)
{
    size_t n = strlen(path);
    return n >= 3 && strcmp(path + n - 3, ".gz") == 0;
}

/* Writes the one-line summary of a report, without a line end, as
 * "records 12 read, 5 converted, 7 skipped (not-response 6, not-http 0,
 * not-html 1, encoding 0, empty 0), 0 broken, 2 repaired (line-ends 1,
 * no-date 1)" (the kinds of repair that were made, if any), NUL-terminated
 * and cut to fit cap.  Returns the length it needed, as snprintf does. */
size_t wet_format_summary(const struct wet_report *report, char *out, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
