// wet_convert_paths: the conversion over files, each input opened in turn.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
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


// Where the output goes: a file of its own beside the output's name, renamed
// to it once every byte is written, so that a file of that name is always a
// whole output (or the one that was there before); standard output, or a
// file that is no regular file (a device, a pipe), is written as it is.
struct output_file {
    int fd = -1;
    std::string name;       // as given, for messages
    std::string final_path; // what the output is renamed to, or empty
    std::string temporary;  // the file being written, or empty
};

std::atomic<unsigned long> temporaries{0};

// The folder and base name of path.
std::pair<std::string, std::string> split_path(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

int open_output(output_file &out, const char *path)
{
    std::string target = path;
    struct stat st {};
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        // The file the link names is replaced, not the link.
        if (char *real = realpath(path, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        out.fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        return out.fd < 0 ? -1 : 0;
    }
    auto [folder, base] = split_path(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = folder + "." + base + ".partial-" + std::to_string(getpid()) + "-" +
                                std::to_string(temporaries.fetch_add(1));
        out.fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (out.fd >= 0) {
            out.temporary = temporary;
            out.final_path = target;
            return 0;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Tells of a problem of the output's own, after the conversion.
void output_problem(const wet_options *options, wet_report *report, const std::string &message, int error)
{
    report->error = report->error != 0 ? report->error : error;
    if (report->message[0] == '\0')
        std::snprintf(report->message, sizeof report->message, "%s", message.c_str());
    if (options->message != nullptr)
        options->message(options->arg, message.c_str());
    report->status = WET_IO_ERROR;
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
    output_file out;
    out.name = to_stdout ? "standard output" : output;

    // An input that is the output file too is found before the output is
    // made.
    struct stat out_stat {};
    bool out_known = to_stdout ? fstat(STDOUT_FILENO, &out_stat) == 0 : stat(output, &out_stat) == 0;
    for (std::size_t i = 0; i < input_count && out_known; ++i) {
        struct stat in_stat {};
        bool known = std::strcmp(inputs[i], "-") == 0 ? fstat(STDIN_FILENO, &in_stat) == 0
                                                      : stat(inputs[i], &in_stat) == 0;
        if (known && same_file(in_stat, out_stat))
            return refuse(options, report, WET_USAGE, std::string(inputs[i]) + ": is the output file too");
    }
    if (to_stdout) {
        out.fd = STDOUT_FILENO;
    } else if (open_output(out, output) != 0) {
        int error = errno;
        return refuse(options, report, WET_IO_ERROR, out.name + ": " + std::strerror(error), error);
    }

    std::vector<fd_file> files(input_count);
    std::vector<wet_source> sources(input_count);
    for (std::size_t i = 0; i < input_count; ++i) {
        files[i].path = inputs[i];
        sources[i] = {read_fd, open_fd, close_fd, &files[i],
                      std::strcmp(inputs[i], "-") == 0 ? "standard input" : inputs[i]};
    }
    wet_sink sink = {write_fd, &out.fd, out.name.c_str()};
    // The warcinfo record names the file it is in, as a WET file's does.
    wet_options named = *options;
    std::string base = to_stdout ? std::string() : split_path(output).second;
    if (named.output_name == nullptr && !base.empty())
        named.output_name = base.c_str();
    int status = wet_convert(&named, sources.data(), input_count, &sink, report);
    if (!to_stdout && close(out.fd) != 0 && status != WET_IO_ERROR) {
        int error = errno;
        output_problem(options, report, out.name + ": write error: " + std::strerror(error), error);
        status = WET_IO_ERROR;
    }
    if (out.temporary.empty())
        return status;
    if (status != WET_IO_ERROR && rename(out.temporary.c_str(), out.final_path.c_str()) != 0) {
        int error = errno;
        output_problem(options, report, out.name + ": " + std::strerror(error), error);
        status = WET_IO_ERROR;
    }
    if (status == WET_IO_ERROR) {
        // Not whole: nothing of it is kept, and the file of that name, if
        // there was one, is as it was.
        unlink(out.temporary.c_str());
        report->converted = 0;
        report->output_bytes = 0;
        std::string message = out.name + ": not written, as it would not be whole";
        if (options->message != nullptr)
            options->message(options->arg, message.c_str());
    }
    return status;
}
