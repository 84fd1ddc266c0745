// Framing: where each record of a WARC or ARC file begins and ends, as
// lenient readers find it.  A record's header is read, then its block: held
// in memory up to WET_MOST_PAGE_BYTES (a page to convert, or any block that
// short, so that a Content-Length that cannot be right can be checked
// against what follows), or passed over; then the line ends after it.
// Every departure from the format that can be read past without losing a
// record is repaired and counted in the report; one that cannot is a fault,
// said in problem.  The result depends on the decompressed bytes alone,
// not on how they are split into gzip members.
#ifndef FENWRACK_WARC_FRAMING_H
#define FENWRACK_WARC_FRAMING_H

#include <cstddef>
#include <cstdint>

#include "input.h"
#include "record.h"
#include "wet.h"

// What records look like in the file being read.
struct file_kind {
    bool arc = false;
    int arc_version = 1;
};

// What reading the next record's header came to.
enum class header_step {
    record,         // a header, in the header given
    garbage_passed, // bytes that are no record, passed over up to the next one
    end,            // the end of the file, between records
    fault,          // problem says what
};

// Reads the header of the record at the current position into *h, finding
// out on the first one whether the file is ARC.  A header whose
// Content-Length cannot be right (none, not a number, too many digits) gets
// the length up to the next record; where no record follows, *to_end is
// set and the block runs to the end of the file.
header_step read_record_header(input_stream &in, file_kind &kind, bool first, std::uint64_t start, warc_header *h,
                               bool *to_end, wet_report &report, const char *&problem);

// A block, found.
struct framed_block {
    const unsigned char *data = nullptr; // the block held (a prefix of it when it is longer), until frame_close
    std::size_t held = 0;                // bytes of it at data
    bool whole = true;                   // all of the block is held
    bool truncated = false;              // the file ends inside the block
    // Internal: how the end was found.
    bool checked = false;
    long delta = 0;
    int repaired = -1;
};

// Finds where the block of the header just read ends: holds it (up to
// WET_MOST_PAGE_BYTES, or as much of it as the file has) when hold is set
// or it is that short, and checks what follows its Content-Length.  False,
// with problem set, where the file cannot be read past it.
bool frame_open(input_stream &in, const file_kind &kind, warc_header &h, bool hold, framed_block &b,
                wet_report &report, const char *&problem);

// Moves past the block (what was held and the rest) and the line ends after
// it, counting their repairs.  False, with problem set, where the file ends
// inside the block or cannot be read past it.
bool frame_close(input_stream &in, const file_kind &kind, const warc_header &h, framed_block &b, wet_report &report,
                 const char *&problem);

// In a gzip file, after a fault: moves to the next gzip member after the
// current position that begins a record, as readers that take each member
// on its own go on; false when there is none (or the file is not gzip).
bool resume_at_next_member(input_stream &in, const file_kind &kind);

void count_repair(wet_report &report, int kind);

#endif
