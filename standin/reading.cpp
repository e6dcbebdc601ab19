/*
 * Reads state files up to the size they had when opened, either at an offset or as lines cut from
 * a fixed buffer. An open function sets up a LineReader, then nextLine hands out lines until it
 * returns 0 or -1; rewindLines and rangeLines restart it on the same descriptor. The count of
 * unread bytes, `left`, bounds the reads, so lines appended later are not seen.
 */
#include "reading.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "own_file.h"

namespace pt::perflib {

int readAt(int fd, char *into, size_t want, off_t at)
{
    size_t got = 0;
    while (got < want) {
        const ssize_t n = pread(fd, into + got, want - got, at + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means success here, so a failed read must not return an errno of 0.
        if (n < 0)
            return errno != 0 ? errno : EIO;
        if (n == 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    return 0;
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
        // Saved first, because close may change errno before the message is made.
        const int error = errno;
        close(fd);
        fd = -1;
        return cannot("examine", name, error);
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

int rewindLines(LineReader &reader)
{
    if (lseek(reader.fd, 0, SEEK_SET) != 0)
        return cannot("read", reader.name, errno);
    // The skipped count starts again too, or a second pass would count the same damaged lines
    // twice. rangeLines keeps it, so its count adds to that of the earlier pass.
    reader.left = reader.size;
    reader.begin = reader.end = 0;
    reader.skipping = false;
    reader.skipped = 0;
    return 0;
}

int rangeLines(LineReader &reader, off_t from, off_t to)
{
    if (lseek(reader.fd, from, SEEK_SET) != from)
        return cannot("read", reader.name, errno);
    // `from` should be the start of a line: what follows it is taken as one, even from the middle.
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
            // The view points into the buffer, which the next call may move or overwrite; a caller
            // that keeps the line must copy it.
            line = {start, length};
            return 1;
        }
        if (reader.left == 0) {
            if ((held > 0 || reader.skipping) && !grownSince(reader.fd, reader.size))
                ++reader.skipped;   // a truncated last line
            // Dropping the tail lets a further call return 0 again without counting it twice.
            reader.begin = reader.end;
            reader.skipping = false;
            return 0;
        }
        // Moving the partial line to the front comes before the test for a full buffer, so that
        // `end` at kSize means one line fills it all.
        if (reader.begin > 0) {
            std::memmove(reader.buffer, start, held);
            reader.begin = 0;
            reader.end = held;
        }
        // A line of 150000 bytes is dropped at 65536 and again at 131072 bytes; its newline then
        // ends the skipping, and it counts once. The longest line that fits has 65535 bytes and
        // its newline.
        if (reader.end == LineReader::kSize) {
            // A line longer than the buffer: drop what is held, skip the rest.
            reader.skipping = true;
            reader.end = 0;
        }
        // Room is above 0 here, as bytes are left and the buffer is not full, so a read of 0 can
        // only mean that the file ended early.
        size_t room = LineReader::kSize - reader.end;
        if (static_cast<off_t>(room) > reader.left)
            room = static_cast<size_t>(reader.left);
        const ssize_t n = read(reader.fd, reader.buffer + reader.end, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return cannot("read", reader.name, errno);
        if (n == 0)
            return cutShort(reader.name);
        reader.end += static_cast<size_t>(n);
        reader.left -= n;
    }
}

}
