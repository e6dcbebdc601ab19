#include "append.h"

#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

#include "own_file.h"
#include "base/report.h"

namespace pt::perflib {
namespace {

// After a write that stopped short, having written `done` bytes of
// `parts`, writes the rest once: the kernel gives no errno for the part
// it did write, only to the next write, which meets the same limit (a
// full disk, a file size limit, a quota). Sets `start` to where this
// append's bytes begin, or -1 when none were written.
enum class [[nodiscard]] Rest {
    Whole,   // all at once right after the first part: the line is whole after all
    Failed,  // refused, errno says why
    Short,   // short again, or after another's append: no cause given
};
Rest writeRest(int fd, const struct iovec *parts, int count, size_t done, off_t &start)
{
    // O_APPEND leaves the offset at the end of what was written; with
    // nothing written, a read may have left it anywhere.
    const off_t reached = done > 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    start = reached >= 0 ? reached - static_cast<off_t>(done) : -1;
    struct iovec rest[2];
    int left = 0;
    size_t wanted = 0;
    for (int i = 0; i < count && left < 2; ++i) {
        const size_t skip = done < parts[i].iov_len ? done : parts[i].iov_len;
        done -= skip;
        if (skip < parts[i].iov_len) {
            rest[left++] = {static_cast<char *>(parts[i].iov_base) + skip, parts[i].iov_len - skip};
            wanted += parts[i].iov_len - skip;
        }
    }
    ssize_t n;
    while ((n = writev(fd, rest, left)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return Rest::Failed;
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (start < 0 && n > 0)
        start = end - n;
    return static_cast<size_t>(n) == wanted && (reached < 0 || end - n == reached) ? Rest::Whole
                                                                                    : Rest::Short;
}

// What a cut-short append's message gives for writeRest's `rest`, read
// straight after it.
const char *shortWriteCause(Rest rest)
{
    return rest == Rest::Failed ? std::strerror(errno) : "short write";
}

// The one write of an append to `fd`, whose file had `size` bytes at
// open. Sets `start`, where given, to where its bytes begin. Returns 0,
// or -1 after a message with the file as it was.
int appendTo(int fd, const char *name, off_t size, std::string_view line, off_t *start)
{
    char last = '\n';
    if (size > 0 && pread(fd, &last, 1, size - 1) != 1)
        return cannot("read", name, errno);
    // A torn last line is closed with CAN ("cancel") before its newline:
    // no reader takes it for whole, though its fields may all be there.
    char ending[2] = {'\x18', '\n'};
    struct iovec parts[2] = {{ending, sizeof ending}, {const_cast<char *>(line.data()), line.size()}};
    const int first = last == '\n' ? 1 : 0;
    const size_t total = line.size() + (first ? 0 : sizeof ending);
    ssize_t n;
    while ((n = writev(fd, parts + first, 2 - first)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return cannot("append to", name, errno);
    // O_APPEND leaves the offset at the end of what was just written.
    if (static_cast<size_t>(n) == total) {
        if (start != nullptr)
            *start = lseek(fd, 0, SEEK_CUR) - n;
        return 0;
    }
    off_t from;
    const Rest rest = writeRest(fd, parts + first, 2 - first, static_cast<size_t>(n), from);
    if (rest == Rest::Whole) {
        if (start != nullptr)
            *start = from;
        return 0;
    }
    // Said before the cut back, whose own failure is a second line after it.
    warn("cannot append to %s: %s", name, shortWriteCause(rest));
    // Under the lock: nothing but this call's own bytes lie past `from`.
    if (from >= 0 && ftruncate(fd, from) != 0)
        warn("cannot cut %s back after a short write: %s", name, std::strerror(errno));
    return -1;
}

// Opens `name` into `file` and appends `line`. Returns 0, or -1 after a
// message with `file` closed.
int openAndAppend(int dirFd, const char *name, std::string_view line, off_t *start, Fd &file)
{
    struct stat st;
    if (openOwn(dirFd, name, O_RDWR | O_APPEND | O_CREAT, st, file) != 0)
        return -1;
    if (appendTo(file.fd, name, st.st_size, line, start) != 0) {
        file.reset();
        return -1;
    }
    return 0;
}

}

int appendLine(int dirFd, const char *name, std::string_view line)
{
    Fd file;   // not durable by promise: what close could report is a sync's to say
    return openAndAppend(dirFd, name, line, nullptr, file);
}

int appendKept(int dirFd, const char *name, std::string_view line, Appended &appended)
{
    off_t start;
    appended.name = name;
    if (openAndAppend(dirFd, name, line, &start, appended) != 0)
        return -1;
    appended.before = start;
    return 0;
}

int appendToKept(Appended &kept, off_t size, std::string_view line)
{
    off_t start;
    if (appendTo(kept.fd, kept.name, size, line, &start) != 0)
        return -1;
    kept.before = start;
    return 0;
}

int cutBack(Appended &appended)
{
    if (appended.before < 0)
        return 0;   // nothing was appended
    if (ftruncate(appended.fd, appended.before) != 0)
        return cannot("cut back", appended.name, errno);
    appended.before = -1;
    return 0;
}

int emptyKept(Appended &appended)
{
    if (ftruncate(appended.fd, 0) != 0)
        return cannot("empty", appended.name, errno);
    appended.before = -1;
    return 0;
}

int syncAppended(int dirFd, Appended &appended, const char *consequence)
{
    // A file that was empty may be new: its name must reach the disk too.
    if (fdatasync(appended.fd) == 0 && (appended.before != 0 || fsync(dirFd) == 0))
        return 0;
    return fail("cannot sync %s: %s; %s", appended.name, std::strerror(errno), consequence);
}

namespace {

// The one write of appendUnlocked to `fd`, open on `name`.
int writeUnlocked(int fd, const char *name, std::string_view line)
{
    // writev, as appendTo: one function fewer for the loader to bind.
    struct iovec part = {const_cast<char *>(line.data()), line.size()};
    ssize_t n;
    while ((n = writev(fd, &part, 1)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return cannot("append to", name, errno);
    if (static_cast<size_t>(n) == line.size())
        return 0;
    off_t from;
    const Rest rest = writeRest(fd, &part, 1, static_cast<size_t>(n), from);
    if (rest == Rest::Whole)
        return 0;
    // Others may have appended since: what was written stays, a torn
    // tail that the next locked append closes.
    return fail("cannot append to %s: %s", name, shortWriteCause(rest));
}

// O_RDWR, as openAndAppend: a FIFO in its place then opens, to be refused.
constexpr int kUnlocked = O_RDWR | O_APPEND | O_CREAT;

}

int appendUnlocked(int dirFd, const char *name, std::string_view line)
{
    struct stat st;
    Fd file;   // not durable by promise, as appendLine
    if (openOwn(dirFd, name, kUnlocked, st, file) != 0)
        return -1;
    return writeUnlocked(file.fd, name, line);
}

int prepareUnlocked(int dirFd, const char *name)
{
    // Opened ahead of the lock, quietly: a file that is not ours is left
    // to the locked step's open, which says so.
    Fd file{openat(dirFd, name, (kUnlocked & ~O_CREAT) | kOwnOpen)};
    struct stat st;
    if (file.fd >= 0 && stillOurs(file.fd, st) != 0)
        return -1;
    return file.release();
}

int appendPrepared(int dirFd, const char *name, int prepared, std::string_view line)
{
    struct stat st;
    if (stillOurs(prepared, st) != 0)
        return appendUnlocked(dirFd, name, line);
    return writeUnlocked(prepared, name, line);
}

}
