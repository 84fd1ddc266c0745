#include "stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

void fail_with(const char *message, int status)
{
    // The message goes out in one write so that it stays one line even
    // when several converters share the error stream.
    char line[256];
    int len = std::snprintf(line, sizeof line, "fenwrack: %s\n", message);
    if (len > 0) {
        std::size_t n = std::min(static_cast<std::size_t>(len), sizeof line - 1);
        line[n - 1] = '\n';
        std::fwrite(line, 1, n, stderr);
        std::fflush(stderr);
    }
    std::_Exit(status);
}

namespace {

[[noreturn]] void fail(const char *what, int error)
{
    char message[200];
    std::snprintf(message, sizeof message, "%s error: %s", what, std::strerror(error));
    fail_with(message, failure_status);
}

#ifdef _WIN32
// The C runtime's text mode does the platform's line-end handling: CR LF
// arrives as LF, Ctrl-Z ends the input, LF goes out as CR LF.
constexpr std::size_t max_transfer = std::size_t{1} << 30;

long system_read(unsigned char *buf, std::size_t cap)
{
    return _read(0, buf, static_cast<unsigned>(cap < max_transfer ? cap : max_transfer));
}

long system_write(const unsigned char *buf, std::size_t len)
{
    return _write(1, buf, static_cast<unsigned>(len < max_transfer ? len : max_transfer));
}

// The C runtime's _read and _write never give EAGAIN: the standard handles
// they use block until they are ready, so there is nothing to wait for.
bool waited_for_input()
{
    return false;
}

bool waited_for_room()
{
    return false;
}
#else
long system_read(unsigned char *buf, std::size_t cap)
{
    return static_cast<long>(read(0, buf, cap));
}

long system_write(const unsigned char *buf, std::size_t len)
{
    return static_cast<long>(write(1, buf, len));
}

// A descriptor that another process left in non-blocking mode gives EAGAIN
// when it has nothing to read or no room to write.  Its flags are shared
// with that process, so they stay as they are: poll() waits, without using
// the CPU, until it is ready, and the call is tried again.
bool waited_until_ready(int fd, short events)
{
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    pollfd ready = {fd, events, 0};
    while (poll(&ready, 1, -1) < 0)
        if (errno != EINTR)
            return false;
    return true;
}

bool waited_for_input()
{
    return waited_until_ready(0, POLLIN);
}

bool waited_for_room()
{
    return waited_until_ready(1, POLLOUT);
}
#endif

} // namespace

// A read or write interrupted by a signal, or one that would have to wait,
// is tried again, and a short write is completed; none is a failure.
std::size_t read_input(unsigned char *buf, std::size_t cap)
{
    for (;;) {
        long got = system_read(buf, cap);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR && !waited_for_input())
            fail("read", errno);
    }
}

void write_output(const unsigned char *buf, std::size_t len)
{
    while (len > 0) {
        long put = system_write(buf, len);
        if (put < 0) {
            if (errno == EINTR || waited_for_room())
                continue;
            fail("write", errno);
        }
        buf += put;
        len -= static_cast<std::size_t>(put);
    }
}

void open_standard_streams()
{
#ifdef _WIN32
    _setmode(0, _O_TEXT);
    _setmode(1, _O_TEXT);
#endif
}
