// Byte-shuffle compaction, for the instruction sets that have a byte
// shuffle: for each 8-bit keep mask, the shuffle that moves the kept bytes
// of 8 to the front, in order.
#ifndef FENWRACK_SIMD_COMPACTION_H
#define FENWRACK_SIMD_COMPACTION_H

#include <cstdint>

namespace {

struct compaction_table {
    std::uint64_t shuffle[256];
};

constexpr compaction_table build_compaction_table()
{
    compaction_table table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        std::uint64_t shuffle = 0;
        unsigned out = 0;
        for (unsigned i = 0; i < 8; ++i)
            if (mask & (1u << i))
                shuffle |= std::uint64_t{i} << (8 * out++);
        table.shuffle[mask] = shuffle;
    }
    return table;
}

#ifdef FENWRACK_NAME_INDEX_AT_START
// Built when the WebAssembly module starts (fill_compaction_table, which the
// chunk path's file defines): the module is downloaded.
compaction_table compaction;
#else
constexpr compaction_table compaction = build_compaction_table();
#endif

} // namespace

#endif
