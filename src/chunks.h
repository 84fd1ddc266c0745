// The whole-chunk conversion, written once over the primitives of one
// instruction set: load_chunk, byte_mask, set_mask, copy_chunk and copy_kept, which
// the file that includes this one has defined (src/simd/).  Each chunk path
// is one such file, compiled for its instruction set; everything here has
// internal linkage so that the paths never mix.
#ifndef FENWRACK_CHUNKS_H
#define FENWRACK_CHUNKS_H

#include <cstdint>
#include <cstring>

#include "bits.h"
#include "byte_classes.h"
#include "defs.h"
#include "entity.h"
#include "entity_utf8.h"

namespace {

static_assert(std::endian::native == std::endian::little, "bytes are merged as little-endian words");

// set_mask over a byte class of byte_classes.h.
template <unsigned char... Set>
std::uint64_t set_mask(byte_set<Set...>, const chunk_bytes &c)
{
    return set_mask<Set...>(c);
}

// Carry runs: the runs that start at a bit of starts (or at bit 0, given a
// carry in) and end at the next bit of stoppers, both ends included.  Adding
// starts to the non-stoppers sends a carry from each start up through the
// non-stoppers to the next stopper; the bits that the carry flipped are the
// run.  Starts inside a run join it.
std::uint64_t runs_from(std::uint64_t starts, std::uint64_t stoppers, std::uint64_t carry_in)
{
    std::uint64_t not_stoppers = ~stoppers;
    return ((not_stoppers + starts + carry_in) ^ not_stoppers) | starts;
}

// UTF-8 mode's part of convert_chunk_at_once: a reference gives 1 to 8
// bytes.  The output is written in its own order, the text before a
// reference, the reference's bytes looked up in place, the text after it,
// and so on: every piece is stored as whole words that may run past its
// end, and the next piece overwrites what ran past.  So nothing stored is
// read back, and a reference may give more bytes than its text has.  Only
// the store addresses wait on the lookups before them, not the lookups.
//
// When the text between references holds tag bytes, the chunk's kept bytes
// are first compacted once, each reference's '&' kept as a placeholder, and
// the pieces are copied from there: one compaction for the chunk, not one
// for each piece.  The lookup is entity_utf8.h's, inline, compiled here for
// this path's instruction set.
FENWRACK_INLINE void put_utf8_references(const unsigned char *p, std::uint64_t keep, std::uint64_t references,
                                         std::uint64_t reference_ends, unsigned length, bool tags, unsigned char *&o)
{
    unsigned char *out = o;
    const unsigned char *text = p;
    alignas(64) unsigned char compacted[2 * chunk_width];
    std::uint64_t kept = keep | references;
    if (tags) {
        unsigned char *end = copy_kept(p, kept & bits_below(length), compacted);
        length = static_cast<unsigned>(end - compacted);
        text = compacted;
    }
    unsigned from = 0;
    for (std::uint64_t m = references, e = reference_ends; m != 0; m &= m - 1, e &= e - 1) {
        unsigned a = lowest_bit(m);
        unsigned t = lowest_bit(e);
        unsigned at = tags ? bit_count(kept & ~bits_from(a)) : a;
        copy_chunk(text + from, out);
        out += at - from;
        utf8_bytes bytes = utf8_reference(p + a + 1, t - a);
        put_packed(bytes.packed, out);
        out += bytes.length;
        from = tags ? at + 1 : t + 1;
    }
    copy_chunk(text + from, out);
    o = out + (length - from);
}

// Converts the chunk at p, up to limit, up to its first '&' whose reference
// runs past limit (all of it when there is none), when the references in
// that part hold no '<', '>' or second '&', which is nearly always so.
// Returns the number of bytes converted, or 0, having written nothing, when
// the chunk must be converted reference by reference.
//
// Such references leave the tags alone, so the dropped bytes are the chunk's
// tag bytes found as if it held no references, and the references are the
// runs from each '&' of the text to the next ';', space or LF.  A reference
// that runs past the chunk starts after the chunk's last stop; cutting the
// chunk before it lets the next chunk start at its '&'.
//
// Always inlined, as put_utf8_references is: called as functions of their
// own these would keep the output cursor in memory, a fifth more
// instructions on dense text.
FENWRACK_INLINE unsigned convert_chunk_at_once(const unsigned char *p, unsigned limit, std::uint64_t opens,
                                               std::uint64_t closes, std::uint64_t amps, std::uint64_t carry_in,
                                               std::uint64_t semicolons, std::uint64_t stops, unsigned char *&o,
                                               bool &in_tag, int ansi_mode)
{
    std::uint64_t dropped = runs_from(opens, closes, carry_in);
    std::uint64_t text_amps = amps & ~dropped & bits_below(limit);
    std::uint64_t open_amps = text_amps;
    std::uint64_t stops_before = stops & bits_below(limit);
    if (stops_before != 0)
        open_amps &= bits_after(highest_bit(stops_before));
    unsigned length = open_amps == 0 ? limit : lowest_bit(open_amps);
    std::uint64_t inside = bits_below(length);
    text_amps &= inside;
    std::uint64_t spans = runs_from(text_amps, stops, 0) & inside;
    std::uint64_t ends = spans & stops;
    // A '&' inside another's reference joins its run (the byte before it is
    // in a run and not its end).
    std::uint64_t joined = text_amps & ((spans & ~stops) << 1);
    if (length == 0 || ((opens | closes) & spans) != 0 || joined != 0)
        return 0;

    // Each reference that ends in ';' keeps only its '&', which is then
    // overwritten with the reference's byte: the bits after each '&' up to
    // and including its end are hidden, found for all references at once as
    // ends - text_amps (the i-th '&' goes with the i-th end, so no borrow
    // crosses from one reference to the next).  Text after '&' that ends at a
    // space or LF is kept, which is rare, so a loop puts those back.
    std::uint64_t hidden = ((ends - text_amps) & ~text_amps) | ends;
    std::uint64_t references = text_amps;
    for (std::uint64_t e = ends & ~semicolons; e != 0; e &= e - 1) {
        unsigned t = lowest_bit(e);
        unsigned a = highest_bit(text_amps & bits_below(t));
        references &= ~(std::uint64_t{1} << a);
        hidden &= ~(bits_from(a) & bits_below(t + 1));
    }
    if (ansi_mode == mode_utf8) {
        put_utf8_references(p, ~dropped & ~hidden & inside & ~references, references, ends & semicolons,
                            length, (dropped & inside) != 0, o);
    } else {
        std::uint64_t keep = ~dropped & ~hidden & inside;
        unsigned char *start = o;
        o = copy_kept(p, keep, o);
        // Each '&' lands where the kept bytes before it end, so the lookups
        // do not wait on one another.
        for (std::uint64_t m = references, e = ends & semicolons; m != 0; m &= m - 1, e &= e - 1) {
            unsigned a = lowest_bit(m);
            unsigned t = lowest_bit(e);
            start[bit_count(keep & ~bits_from(a))] = entity_byte_padded(p + a + 1, t - a, ansi_mode);
        }
    }
    // A cut at a '&' of the text is never in a tag; a cut at limit may be.
    in_tag = ((dropped & ~closes) >> (length - 1) & 1) != 0;
    return length;
}

// The first byte of reference_end (';', space or LF) in [q, limit), or
// limit.  Reads whole chunks, so up to a chunk past limit, which must lie in
// the input block.
const unsigned char *find_stop(const unsigned char *q, const unsigned char *limit)
{
    for (; q < limit; q += chunk_width) {
        std::uint64_t stops = set_mask(reference_end, load_chunk(q));
        if (stops != 0) {
            const unsigned char *hit = q + lowest_bit(stops);
            return hit < limit ? hit : limit;
        }
    }
    return limit;
}

// Converts the chunk at p reference by reference: for the rare chunks whose
// references hold '<', '>' or a second '&', or which start with a reference
// that runs past them.  Returns where the next chunk starts; when a
// reference runs past the block (or past search_end, beyond which a chunk's
// search would read too far), returns its '&' and says so.
const unsigned char *convert_chunk_slowly(const unsigned char *p, const unsigned char *end,
                                          const unsigned char *search_end,
                                          std::uint64_t opens, std::uint64_t closes,
                                          std::uint64_t amps, std::uint64_t carry_in,
                                          std::uint64_t stops, unsigned char *&o, bool &in_tag,
                                          bool &reference_runs_past_block, int ansi_mode)
{
    unsigned base = 0;
    for (;;) {
        std::uint64_t rest = bits_from(base);
        std::uint64_t dropped = runs_from(opens & rest, closes & rest, carry_in) & rest;
        std::uint64_t text_amps = amps & rest & ~dropped;
        if (text_amps == 0) {
            o = copy_kept(p, ~dropped & rest, o);
            in_tag = ((dropped & ~closes) >> 63) != 0;
            return p + chunk_width;
        }
        unsigned a = lowest_bit(text_amps);
        std::uint64_t before = rest & ~bits_from(a);
        if ((dropped & before) == 0) {
            // Only text before the '&': one whole copy, the cursor moved by
            // its length.
            copy_chunk(p + base, o);
            o += a - base;
        } else {
            o = copy_kept(p, ~dropped & before, o);
        }
        std::uint64_t stop = stops & bits_after(a);
        in_tag = false;
        if (stop == 0) {
            // The reference runs past its chunk: look for its end in the
            // rest of the block, and go on after it in a new chunk.
            const unsigned char *text = p + a + 1;
            const unsigned char *limit = end - text > static_cast<long>(entity_capacity)
                                             ? text + entity_capacity + 1
                                             : end;
            if (limit > search_end)
                limit = search_end;
            const unsigned char *hit = find_stop(text, limit);
            if (hit == limit) {
                reference_runs_past_block = true;
                return p + a;
            }
            if (*hit == ';') {
                o += write_entity_padded(text, static_cast<std::size_t>(hit + 1 - text), ansi_mode, o);
            } else {
                std::size_t len = static_cast<std::size_t>(hit + 1 - (p + a));
                std::memcpy(o, p + a, len);
                o += len;
            }
            return hit + 1;
        }
        unsigned t = lowest_bit(stop);
        if (p[t] == ';') {
            o += write_entity_padded(p + a + 1, t - a, ansi_mode, o);
        } else {
            // Not a reference: '&' and the text up to the space or LF go
            // out as they came.
            copy_chunk(p + a, o);
            o += t + 1 - a;
        }
        carry_in = 0;
        base = t + 1;
        if (base == chunk_width)
            return p + chunk_width;
    }
}

// Converts whole 64-byte chunks of [p, end), stopping before the last
// partial chunk, at a '&' whose reference runs past the block, or at a chunk
// that would read past what it may (see chunk_converter for slack).
// (Reader text has its own chunk code, reader_chunks.h.)
//
// Outside references, a byte is inside a tag exactly when the nearest '<' or
// '>' at or before it is a '<' (a '<' in a tag and a '>' in text change
// nothing), and a tag's closing '>' is the first '>' after such a byte.  So
// the dropped bytes of a chunk are the runs that start at a '<' and end at
// the next '>', which one addition finds (runs_from).
//
// The output cursor and the tag state are the caller's, but they live in
// locals for the whole pass: stored through a reference, the cursor would be
// reloaded after every byte stored, since a byte store may alias anything.
const unsigned char *convert_chunks_here(const unsigned char *p, const unsigned char *end, std::size_t slack,
                                         unsigned char *&out_cursor_ref, bool &in_tag_ref, int ansi_mode)
{
    unsigned char *o = out_cursor_ref;
    bool in_tag = in_tag_ref;
    // A chunk without references reads itself alone, unless copy_kept reads
    // past it; one with references reads up to a chunk past it (the padded
    // lookups, UTF-8 mode's whole chunks copied from inside it, and a
    // reference's end searched for no further than search_end).
    const unsigned char *read_end = end + slack;
    const unsigned char *search_end = read_end - chunk_width;
    const std::size_t least = copy_kept_reads_past_chunk && slack < chunk_width ? 2 * chunk_width - slack : chunk_width;
    while (static_cast<std::size_t>(end - p) >= least) {
        chunk_bytes c = load_chunk(p);
        std::uint64_t opens = byte_mask(c, '<');
        std::uint64_t closes = byte_mask(c, '>');
        std::uint64_t amps = byte_mask(c, '&');
        std::uint64_t carry_in = in_tag ? 1 : 0;
        if (amps == 0) {
            std::uint64_t dropped = runs_from(opens, closes, carry_in);
            o = copy_kept(p, ~dropped, o);
            in_tag = ((dropped & ~closes) >> 63) != 0;
            p += chunk_width;
            continue;
        }
        if (static_cast<std::size_t>(read_end - p) < 2 * chunk_width)
            break;
        // reference_end, with its ';' apart.
        std::uint64_t semicolons = byte_mask(c, ';');
        std::uint64_t stops = semicolons | byte_mask(c, ' ') | byte_mask(c, '\n');
        unsigned converted = convert_chunk_at_once(p, chunk_width, opens, closes, amps, carry_in, semicolons,
                                                   stops, o, in_tag, ansi_mode);
        if (converted != 0) {
            p += converted;
            continue;
        }
        bool reference_runs_past_block = false;
        p = convert_chunk_slowly(p, end, search_end, opens, closes, amps, carry_in, stops, o, in_tag,
                                 reference_runs_past_block, ansi_mode);
        if (reference_runs_past_block) {
            out_cursor_ref = o;
            in_tag_ref = in_tag;
            return p;
        }
    }
    out_cursor_ref = o;
    in_tag_ref = in_tag;
    return p;
}

} // namespace

#endif
