// wet_convert_paths: the conversion over files, each input opened in turn.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "wet.h"
#include "wet_internal.h"

namespace {

struct fd_file {
    int fd = -1;
    std::string path;  // as given, or "-"
};

// An input opened only when its turn comes, so that thousands of inputs
// need one descriptor at a time.
int open_fd(void *ctx)
{
    auto &f = *static_cast<fd_file *>(ctx);
    f.fd = f.path == "-" ? STDIN_FILENO : open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    return f.fd < 0 ? -1 : 0;
}

void close_fd(void *ctx)
{
    auto &f = *static_cast<fd_file *>(ctx);
    if (f.fd > STDERR_FILENO)
        close(f.fd);
    f.fd = -1;
}

long read_fd(void *ctx, void *buf, std::size_t cap)
{
    int fd = static_cast<fd_file *>(ctx)->fd;
    for (;;) {
        ssize_t got = read(fd, buf, cap);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

int write_fd(void *ctx, const void *buf, std::size_t n)
{
    int fd = *static_cast<int *>(ctx);
    auto *p = static_cast<const unsigned char *>(buf);
    while (n > 0) {
        ssize_t put = write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return 0;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

extern "C" int wet_convert_paths(const wet_options *options, const char *const *inputs, std::size_t input_count,
                                 const char *output, wet_report *report)
{
    if (report == nullptr)
        return WET_USAGE;
    *report = wet_report{};
    if (options == nullptr || (inputs == nullptr && input_count != 0))
        return refuse(options, report, WET_USAGE, "no options or inputs");
    bool to_stdout = output == nullptr || std::strcmp(output, "-") == 0;
    std::string out_name = to_stdout ? "standard output" : output;

    // The output is opened without truncating it, so that an input that is
    // the output file too is found before anything of it is lost.
    int out_fd = to_stdout ? STDOUT_FILENO : open(output, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (out_fd < 0) {
        int error = errno;
        return refuse(options, report, WET_IO_ERROR, out_name + ": " + std::strerror(error), error);
    }
    struct stat out_stat {};
    bool out_known = fstat(out_fd, &out_stat) == 0;
    for (std::size_t i = 0; i < input_count && out_known; ++i) {
        struct stat in_stat {};
        bool known = std::strcmp(inputs[i], "-") == 0 ? fstat(STDIN_FILENO, &in_stat) == 0
                                                      : stat(inputs[i], &in_stat) == 0;
        if (known && same_file(in_stat, out_stat)) {
            if (!to_stdout)
                close(out_fd);
            return refuse(options, report, WET_USAGE, std::string(inputs[i]) + ": is the output file too");
        }
    }
    if (!to_stdout && out_known && S_ISREG(out_stat.st_mode) && ftruncate(out_fd, 0) != 0) {
        int error = errno;
        close(out_fd);
        return refuse(options, report, WET_IO_ERROR, out_name + ": " + std::strerror(error), error);
    }

    std::vector<fd_file> files(input_count);
    std::vector<wet_source> sources(input_count);
    for (std::size_t i = 0; i < input_count; ++i) {
        files[i].path = inputs[i];
        sources[i] = {read_fd, open_fd, close_fd, &files[i],
                      std::strcmp(inputs[i], "-") == 0 ? "standard input" : inputs[i]};
    }
    wet_sink sink = {write_fd, &out_fd, out_name.c_str()};
    // The warcinfo record names the file it is in, as a WET file's does.
    wet_options named = *options;
    std::string base = to_stdout ? std::string() : std::string(output).substr(std::string(output).rfind('/') + 1);
    if (named.output_name == nullptr && !base.empty())
        named.output_name = base.c_str();
    int status = wet_convert(&named, sources.data(), input_count, &sink, report);
    if (!to_stdout && close(out_fd) != 0 && status != WET_IO_ERROR) {
        int error = errno;
        std::string message = out_name + ": write error: " + std::strerror(error);
        report->error = error;
        if (report->message[0] == '\0')
            std::snprintf(report->message, sizeof report->message, "%s", message.c_str());
        if (options->message != nullptr)
            options->message(options->arg, message.c_str());
        status = report->status = WET_IO_ERROR;
    }
    return status;
}
