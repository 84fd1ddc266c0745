// What the tests, the fuzz target and the benchmark reach beyond wet.h: the
// conversion with buffer sizes of their choosing, or reading alone (every
// record read and passed over, as if none were a response).
#ifndef FENWRACK_WARC_WET_INTERNAL_H
#define FENWRACK_WARC_WET_INTERNAL_H

#include <cstddef>

#include "input.h"
#include "wet.h"

int convert_with_sizes(const wet_options *options, const wet_source *inputs, std::size_t input_count,
                       const wet_sink *output, wet_report *report, const buffer_sizes &sizes,
                       bool read_only = false);

#endif
