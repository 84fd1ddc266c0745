// What the tests and the fuzz target reach beyond wet.h: the conversion
// with buffer sizes of their choosing.
#ifndef FENWRACK_WARC_WET_INTERNAL_H
#define FENWRACK_WARC_WET_INTERNAL_H

#include <cstddef>

#include "input.h"
#include "wet.h"

int convert_with_sizes(const wet_options *options, const wet_source *inputs, std::size_t input_count,
                       const wet_sink *output, wet_report *report, const input_sizes &sizes);

#endif
