// The reading half of fenwrack-warc, for the benchmark to time against the
// whole tool: "inflate" decompresses the file through the reader's input
// (nothing parsed), "read" also reads every record's header and passes over
// its block, as the tool does for records it does not convert.  Both write
// nothing; the summary goes to standard error.
//     warc_read_bench inflate|read FILE
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "fenwrack.h"
#include "input.h"
#include "wet_internal.h"

namespace {

long read_fd(void *ctx, void *buf, std::size_t cap)
{
    return static_cast<long>(read(*static_cast<int *>(ctx), buf, cap));
}

int discard(void *, const void *, std::size_t)
{
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "inflate") != 0 && std::strcmp(argv[1], "read") != 0)) {
        std::fputs("usage: warc_read_bench inflate|read FILE\n", stderr);
        return 1;
    }
    int fd = open(argv[2], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[2]);
        return 2;
    }
    wet_source source{read_fd, nullptr, nullptr, &fd, argv[2]};
    if (std::strcmp(argv[1], "inflate") == 0) {
        input_stream in;
        input_open(in, &source);
        std::uint64_t bytes = input_skip(in, ~std::uint64_t{0});
        std::fprintf(stderr, "warc_read_bench: %llu bytes inflated\n", static_cast<unsigned long long>(bytes));
        return in.fault.status;
    }
    wet_options options{};
    options.mode = FENWRACK_UTF8;
    options.keep_scripts = 1;
    wet_sink sink{discard, nullptr, "nothing"};
    wet_report report;
    int status = convert_with_sizes(&options, &source, 1, &sink, &report, buffer_sizes{}, true);
    std::fprintf(stderr, "warc_read_bench: %llu records read, %s\n", static_cast<unsigned long long>(report.records),
                 report.message);
    return status;
}
