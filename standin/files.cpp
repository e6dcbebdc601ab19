#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

namespace pt::perflib {
namespace {

constexpr int kWrite = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;

int writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

int failed(const char *what, const char *name)
{
    warn("cannot %s %s: %s", what, name, std::strerror(errno));
    return -1;
}

}

int appendLine(int dirFd, const char *name, std::string_view line)
{
    const int fd = openat(dirFd, name, kWrite | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return failed("open", name);
    const ssize_t n = write(fd, line.data(), line.size());
    const int error = errno;
    close(fd);
    errno = error;
    if (n != static_cast<ssize_t>(line.size()))
        return failed("append to", name);
    return 0;
}

int replaceFile(int dirFd, const char *name, std::string_view content)
{
    char temporary[256];
    std::snprintf(temporary, sizeof temporary, ".%s.new", name);
    const int fd = openat(dirFd, temporary, kWrite | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return failed("create", temporary);
    if (writeAll(fd, content) != 0 || fsync(fd) != 0) {
        const int error = errno;
        close(fd);
        unlinkat(dirFd, temporary, 0);
        errno = error;
        return failed("write", temporary);
    }
    close(fd);
    if (renameat(dirFd, temporary, dirFd, name) != 0)
        return failed("replace", name);
    fsync(dirFd);
    return 0;
}

int removeFile(int dirFd, const char *name)
{
    if (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT)
        return failed("remove", name);
    return 0;
}

LineReader::~LineReader()
{
    if (fd >= 0)
        close(fd);
}

int openLines(LineReader &reader, int dirFd, const char *name)
{
    // O_NONBLOCK: a foreign FIFO in its place must not hang the call.
    reader.fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (reader.fd < 0)
        return errno == ENOENT ? 0 : failed("open", name);
    struct stat st;
    if (fstat(reader.fd, &st) != 0)
        return failed("read", name);
    if (!S_ISREG(st.st_mode)) {
        warn("%s is not a regular file; ignored", name);
        return -1;
    }
    return 1;
}

bool nextLine(LineReader &reader, std::string_view &line)
{
    for (;;) {
        const char *start = reader.buffer + reader.begin;
        const size_t held = reader.end - reader.begin;
        if (const void *newline = std::memchr(start, '\n', held)) {
            const size_t length = static_cast<const char *>(newline) - start;
            reader.begin += length + 1;
            if (reader.skipping) {
                reader.skipping = false;
                continue;
            }
            line = {start, length};
            return true;
        }
        if (reader.eof) {
            if (held > 0 && !reader.skipping)
                ++reader.skipped;   // a truncated last line
            reader.begin = reader.end;
            return false;
        }
        if (reader.begin > 0) {
            std::memmove(reader.buffer, start, held);
            reader.begin = 0;
            reader.end = held;
        }
        if (reader.end == LineReader::kSize) {
            // A line longer than the buffer: drop what is held, skip the rest.
            if (!reader.skipping)
                ++reader.skipped;
            reader.skipping = true;
            reader.end = 0;
        }
        const ssize_t n = read(reader.fd, reader.buffer + reader.end, LineReader::kSize - reader.end);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            reader.eof = true;
        else
            reader.end += static_cast<size_t>(n);
    }
}

}
