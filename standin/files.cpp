#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "report.h"

namespace pt::perflib {
namespace {

// O_NONBLOCK: a FIFO planted in a file's place must not hang the call;
// the descriptor check then refuses it. O_NOCTTY: nor may a terminal
// become ours.
constexpr int kOpen = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

int failed(const char *what, const char *name, int error)
{
    warn("cannot %s %s: %s", what, name, std::strerror(error));
    return -1;
}

// 0 when `st` is a file of ours: regular, one link, owned by the
// effective user. Another name linked to it would let a write here reach
// a file that is not ours.
int checkStat(const struct stat &st, const char *name, const char *outcome = "refused")
{
    if (S_ISLNK(st.st_mode)) {
        warn("%s is a symbolic link; %s", name, outcome);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        warn("%s is not a regular file; %s", name, outcome);
        return -1;
    }
    if (st.st_nlink != 1) {
        warn("%s has %ju links; %s", name, static_cast<uintmax_t>(st.st_nlink), outcome);
        return -1;
    }
    if (st.st_uid != geteuid()) {
        warn("%s is not owned by the effective user; %s", name, outcome);
        return -1;
    }
    return 0;
}

int checkOwnFile(int fd, const char *name, struct stat &st)
{
    if (fstat(fd, &st) != 0)
        return failed("examine", name, errno);
    return checkStat(st, name);
}

// O_NOFOLLOW answers ELOOP for a symlink.
int openFailed(const char *name)
{
    if (errno != ELOOP)
        return failed("open", name, errno);
    warn("%s is a symbolic link; refused", name);
    return -1;
}

// Removes a temporary left where a new one is to be made. One a crash
// left is ours and goes quietly; anything else goes with a word, since
// someone put it there: only the name goes, never what it links to.
// Returns 0, or -1 after a message.
int removeStale(int dirFd, const char *name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return failed("examine", name, errno);
    if (unlinkat(dirFd, name, 0) != 0)
        return failed("remove", name, errno);
    // Its verdict only chooses between a quiet and a spoken removal.
    (void)checkStat(st, name, "removed");
    return 0;
}

// A file just made under a restrictive umask gets its mode: the fstat
// before says so, and costs nothing more on every other call.
int setCreatedMode(int fd, const char *name, int flags, const struct stat &st)
{
    if ((flags & O_CREAT) == 0 || st.st_size != 0 || (st.st_mode & 07777) == 0600
        || fchmod(fd, 0600) == 0)
        return 0;
    return failed("set the mode of", name, errno);
}

// Opens `name` with `flags` and checks it. Returns the descriptor, or -1
// after a message.
int openOwn(int dirFd, const char *name, int flags, struct stat &st)
{
    const int fd = openat(dirFd, name, flags | kOpen, 0600);
    if (fd < 0)
        return openFailed(name);
    if (checkOwnFile(fd, name, st) != 0 || setCreatedMode(fd, name, flags, st) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// After a write that stopped short, having written `done` bytes of
// `parts`, writes the rest once: the kernel gives no errno for the part
// it did write, only to the next write, which meets the same limit (a
// full disk, a file size limit, a quota). Sets `start` to where this
// append's bytes begin, or -1 when none were written. Returns 0 when the
// rest went all at once right after the first part, so that the line is
// whole after all; the errno that stopped it; or -1 when it stopped
// short again, or went after another's append, with no cause given.
int writeRest(int fd, const struct iovec *parts, int count, size_t done, off_t &start)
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
        return errno;
    const off_t end = lseek(fd, 0, SEEK_CUR);
    if (start < 0 && n > 0)
        start = end - n;
    return static_cast<size_t>(n) == wanted && (reached < 0 || end - n == reached) ? 0 : -1;
}

// What a cut-short append's message gives for writeRest's `rest`.
const char *shortWriteCause(int rest)
{
    return rest > 0 ? std::strerror(rest) : "short write";
}

// The one write of an append to `fd`, whose file had `size` bytes at
// open. Sets `start`, where given, to where its bytes begin. Returns 0,
// or -1 after a message with the file as it was.
int appendTo(int fd, const char *name, off_t size, std::string_view line, off_t *start)
{
    char last = '\n';
    if (size > 0 && pread(fd, &last, 1, size - 1) != 1)
        return failed("read", name, errno);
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
        return failed("append to", name, errno);
    // O_APPEND leaves the offset at the end of what was just written.
    if (static_cast<size_t>(n) == total) {
        if (start != nullptr)
            *start = lseek(fd, 0, SEEK_CUR) - n;
        return 0;
    }
    off_t from;
    const int rest = writeRest(fd, parts + first, 2 - first, static_cast<size_t>(n), from);
    if (rest == 0) {
        if (start != nullptr)
            *start = from;
        return 0;
    }
    warn("cannot append to %s: %s", name, shortWriteCause(rest));
    // Under the lock: nothing but this call's own bytes lie past `from`.
    if (from >= 0 && ftruncate(fd, from) != 0)
        warn("cannot cut %s back after a short write: %s", name, std::strerror(errno));
    return -1;
}

// Opens `name` and appends `line`. Returns the open descriptor, or -1
// after a message.
int openAndAppend(int dirFd, const char *name, std::string_view line, off_t *start)
{
    struct stat st;
    const int fd = openOwn(dirFd, name, O_RDWR | O_APPEND | O_CREAT, st);
    if (fd < 0)
        return -1;
    if (appendTo(fd, name, st.st_size, line, start) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// 0 when `fd` is still a file of ours under its name, as openOwn would
// find it: a removal or a second name changes the count of its links. A
// new file still to get its mode is left to openOwn too. Quiet: the
// caller opens the file again, which says what is wrong.
int stillOurs(int fd, struct stat &st)
{
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1
        || st.st_uid != geteuid() || (st.st_size == 0 && (st.st_mode & 07777) != 0600))
        return -1;
    return 0;
}

// Opens an existing `name` ahead of the lock, quietly. Returns the
// descriptor, or -1 with the open left to the locked step.
int prepareOpen(int dirFd, const char *name, int flags)
{
    const int fd = openat(dirFd, name, flags | kOpen);
    struct stat st;
    if (fd >= 0 && stillOurs(fd, st) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}

Appended::~Appended()
{
    if (fd >= 0)
        close(fd);
}

int appendLine(int dirFd, const char *name, std::string_view line)
{
    const int fd = openAndAppend(dirFd, name, line, nullptr);
    if (fd < 0)
        return -1;
    // Not durable by promise: what close could report is a sync's to say.
    close(fd);
    return 0;
}

int appendKept(int dirFd, const char *name, std::string_view line, Appended &appended)
{
    off_t start;
    appended.name = name;
    appended.fd = openAndAppend(dirFd, name, line, &start);
    if (appended.fd < 0)
        return -1;
    appended.before = start;
    return 0;
}

int cutBack(Appended &appended)
{
    if (appended.before < 0)
        return 0;   // nothing was appended
    if (ftruncate(appended.fd, appended.before) != 0)
        return failed("cut back", appended.name, errno);
    appended.before = -1;
    return 0;
}

int emptyKept(Appended &appended)
{
    if (ftruncate(appended.fd, 0) != 0)
        return failed("empty", appended.name, errno);
    appended.before = -1;
    return 0;
}

int syncAppended(int dirFd, Appended &appended, const char *consequence)
{
    // A file that was empty may be new: its name must reach the disk too.
    if (fdatasync(appended.fd) == 0 && (appended.before != 0 || fsync(dirFd) == 0))
        return 0;
    warn("cannot sync %s: %s; %s", appended.name, std::strerror(errno), consequence);
    return -1;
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
        return failed("append to", name, errno);
    if (static_cast<size_t>(n) == line.size())
        return 0;
    off_t from;
    const int rest = writeRest(fd, &part, 1, static_cast<size_t>(n), from);
    if (rest == 0)
        return 0;
    // Others may have appended since: what was written stays, a torn
    // tail that the next locked append closes.
    warn("cannot append to %s: %s", name, shortWriteCause(rest));
    return -1;
}

// O_RDWR, as openAndAppend: a FIFO in its place then opens, to be refused.
constexpr int kUnlocked = O_RDWR | O_APPEND | O_CREAT;

}

int appendUnlocked(int dirFd, const char *name, std::string_view line)
{
    struct stat st;
    const int fd = openOwn(dirFd, name, kUnlocked, st);
    if (fd < 0)
        return -1;
    const int written = writeUnlocked(fd, name, line);
    close(fd);   // not durable by promise, as appendLine
    return written;
}

int prepareUnlocked(int dirFd, const char *name)
{
    return prepareOpen(dirFd, name, kUnlocked & ~O_CREAT);
}

int appendPrepared(int dirFd, const char *name, int prepared, std::string_view line)
{
    struct stat st;
    if (stillOurs(prepared, st) != 0)
        return appendUnlocked(dirFd, name, line);
    return writeUnlocked(prepared, name, line);
}

int replaceFile(int dirFd, const char *name, std::string_view content, Sync sync,
                mode_t mode)
{
    // What is replaced must be ours too: a foreign file in its place is
    // left alone and reported, as any other use of it would be.
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && checkStat(st, name) != 0)
        return -1;
    char temporary[256];
    std::snprintf(temporary, sizeof temporary, ".%s.new", name);
    // O_EXCL: the temporary is always a new file, never one planted under
    // its name. One already there is unused, under the lock: remove it.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | kOpen;
    int fd = openat(dirFd, temporary, kCreate, 0600);
    if (fd < 0 && errno == EEXIST) {
        if (removeStale(dirFd, temporary) != 0)
            return -1;
        fd = openat(dirFd, temporary, kCreate, 0600);
    }
    if (fd < 0)
        return failed("create", temporary, errno);

    // Always set: the umask may have taken bits from the 0600 above.
    int error = fchmod(fd, mode) != 0 ? errno : 0;
    const char *what = "write";
    const char *file = temporary;
    while (error == 0 && !content.empty()) {
        const ssize_t n = write(fd, content.data(), content.size());
        if (n > 0)
            content.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = ENOSPC;
    }
    if (error == 0 && sync == Sync::Full && fsync(fd) != 0) {
        error = errno;
        what = "sync";
    }
    // close reports what a network file system failed to write back.
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && renameat(dirFd, temporary, dirFd, name) != 0) {
        error = errno;
        what = "replace";
        file = name;
    }
    if (error != 0) {
        // The temporary is of no use now; the cause that matters is reported.
        unlinkat(dirFd, temporary, 0);
        return failed(what, file, error);
    }
    if (sync == Sync::Full && fsync(dirFd) != 0)
        return failed("sync the directory holding", name, errno);
    return 0;
}

namespace {

// openOwnFile, with the file's status as it was checked.
int openOwnStat(int dirFd, const char *name, int flags, struct stat &st)
{
    const int fd = openat(dirFd, name, flags | kOpen, 0600);
    if (fd < 0)
        return errno == ENOENT ? kGone : openFailed(name);
    if (fstat(fd, &st) != 0) {
        close(fd);
        return failed("examine", name, errno);
    }
    const bool removed = S_ISREG(st.st_mode) && st.st_nlink == 0;
    if (removed || checkStat(st, name) != 0 || setCreatedMode(fd, name, flags, st) != 0) {
        close(fd);
        return removed ? kGone : -1;
    }
    return fd;
}

}

int openOwnFile(int dirFd, const char *name, int flags)
{
    struct stat st;
    return openOwnStat(dirFd, name, flags, st);
}

int readAt(int fd, char *into, size_t want, off_t at)
{
    size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(fd, into + got, want - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno != 0 ? errno : EIO;
        if (n == 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    return 0;
}

int removeFile(int dirFd, const char *name)
{
    if (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT)
        return failed("remove", name, errno);
    return 0;
}

int syncDirectory(int dirFd, const char *consequence)
{
    if (fsync(dirFd) == 0)
        return 0;
    if (consequence == nullptr)
        return failed("sync", "the state directory", errno);
    warn("cannot sync the state directory: %s; %s", std::strerror(errno), consequence);
    return -1;
}

LineReader::~LineReader()
{
    if (fd >= 0 && !borrowed)
        close(fd);
}

int openSnapshot(int dirFd, const char *name, int &fd, off_t &size)
{
    fd = openOwnFile(dirFd, name, O_RDONLY);
    if (fd < 0) {
        const bool gone = fd == kGone;
        fd = -1;
        return gone ? 0 : -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        close(fd);
        fd = -1;
        return failed("examine", name, error);
    }
    size = st.st_size;
    return 1;
}

bool grownSince(int fd, off_t size)
{
    struct stat st;
    // Unknown counts as not grown: the tail is then reported, as before.
    return fstat(fd, &st) == 0 && st.st_size > size;
}

int cutShort(const char *name)
{
    warn("cannot read %s: it was cut short while it was read", name);
    return -1;
}

int openLines(LineReader &reader, int dirFd, const char *name)
{
    reader.name = name;
    const int there = openSnapshot(dirFd, name, reader.fd, reader.size);
    reader.left = reader.size;
    return there;
}

int openLinesKept(LineReader &reader, int dirFd, const char *name, bool create, Appended &kept)
{
    reader.name = name;
    kept.name = name;
    struct stat st;
    kept.fd = openOwnStat(dirFd, name, O_RDWR | O_APPEND | (create ? O_CREAT : 0), st);
    if (kept.fd < 0) {
        const bool gone = kept.fd == kGone;
        kept.fd = -1;
        return gone ? 0 : -1;
    }
    // The reader reads through the kept descriptor, which it leaves open:
    // an O_APPEND write goes to the end whatever the offset.
    reader.fd = kept.fd;
    reader.borrowed = true;
    reader.size = st.st_size;
    reader.left = st.st_size;
    return 1;
}

int appendToKept(Appended &kept, off_t size, std::string_view line)
{
    off_t start;
    if (appendTo(kept.fd, kept.name, size, line, &start) != 0)
        return -1;
    kept.before = start;
    return 0;
}

int rewindLines(LineReader &reader)
{
    if (lseek(reader.fd, 0, SEEK_SET) != 0)
        return failed("read", reader.name, errno);
    reader.left = reader.size;
    reader.begin = reader.end = 0;
    reader.skipping = false;
    reader.skipped = 0;
    return 0;
}

int rangeLines(LineReader &reader, off_t from, off_t to)
{
    if (lseek(reader.fd, from, SEEK_SET) != from)
        return failed("read", reader.name, errno);
    reader.left = to - from;
    reader.begin = reader.end = 0;
    reader.skipping = false;
    return 0;
}

int nextLine(LineReader &reader, std::string_view &line)
{
    for (;;) {
        const char *start = reader.buffer + reader.begin;
        const size_t held = reader.end - reader.begin;
        if (const void *newline = std::memchr(start, '\n', held)) {
            const size_t length = static_cast<size_t>(static_cast<const char *>(newline) - start);
            reader.begin += length + 1;
            if (reader.skipping) {
                // The end of a line too long for the buffer.
                reader.skipping = false;
                ++reader.skipped;
                continue;
            }
            line = {start, length};
            return 1;
        }
        if (reader.left == 0) {
            if ((held > 0 || reader.skipping) && !grownSince(reader.fd, reader.size))
                ++reader.skipped;   // a truncated last line
            reader.begin = reader.end;
            reader.skipping = false;
            return 0;
        }
        if (reader.begin > 0) {
            std::memmove(reader.buffer, start, held);
            reader.begin = 0;
            reader.end = held;
        }
        if (reader.end == LineReader::kSize) {
            // A line longer than the buffer: drop what is held, skip the rest.
            reader.skipping = true;
            reader.end = 0;
        }
        size_t room = LineReader::kSize - reader.end;
        if (static_cast<off_t>(room) > reader.left)
            room = static_cast<size_t>(reader.left);
        const ssize_t n = read(reader.fd, reader.buffer + reader.end, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed("read", reader.name, errno);
        if (n == 0)
            return cutShort(reader.name);
        reader.end += static_cast<size_t>(n);
        reader.left -= n;
    }
}

}
