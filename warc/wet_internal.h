// What the tests, the fuzz target and the benchmark reach beyond wet.h: the
// conversion with buffer sizes of their choosing, or reading alone (every
// record read and passed over, as if none were a response); and what the
// files front end (files.cpp) shares with the conversion.
#ifndef FENWRACK_WARC_WET_INTERNAL_H
#define FENWRACK_WARC_WET_INTERNAL_H

#include <cstddef>
#include <string>

#include "input.h"
#include "wet.h"

int convert_with_sizes(const wet_options *options, const wet_source *inputs, std::size_t input_count,
                       const wet_sink *output, wet_report *report, const buffer_sizes &sizes,
                       bool read_only = false);

// Ends a call before anything is read: the message (also to the options'
// message callback), the errno when not 0 and the status into *report.
int refuse(const wet_options *options, wet_report *report, int status, const std::string &message, int error = 0);

#endif
