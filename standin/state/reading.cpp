/*
 * Reads a file up to the size fstat gave once it was open, so later appends stay out of sight. An
 * open call sets a LineReader's descriptor, size and bytes left; nextLine then refills the buffer
 * and hands out views into it until nothing is left. rewindLines and rangeLines move the same
 * reader elsewhere, so they need it opened first.
 */
#include "reading.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace pt::perflib {

Got readAt(int fd, char *into, size_t want, off_t at)
{
    size_t done = 0;
    // pread may return less than asked: for 64 bytes at 100, a first 40 leaves 24 to read at 140.
    while (done < want) {
        const ssize_t n = pread(fd, into + done, want - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            if (errno == 0)
                errno = EIO;
            return Got::Failed;
        }
        if (n == 0)
            return Got::CutShort;
        done += static_cast<size_t>(n);
    }
    return Got::Whole;
}

Found openSnapshot(int dirFd, const char *name, Fd &file, off_t &size, int flags)
{
    if (const Found found = openOwnFile(dirFd, name, O_RDONLY | flags, file); found != Found::There)
        return found;
    struct stat st;
    if (fstat(file.fd, &st) != 0) {
        (void)cannot("examine", name, errno);   // its message is the failure
        file.reset();
        return Found::Failed;
    }
    size = st.st_size;
    return Found::There;
}

bool grownSince(int fd, off_t size)
{
    struct stat st;
    // Unknown counts as not grown: the tail is then reported, as before.
    return fstat(fd, &st) == 0 && st.st_size > size;
}

int cutShort(const char *name)
{
    return fail("cannot read %s: it was cut short while it was read", name);
}

Found openLines(LineReader &reader, int dirFd, const char *name)
{
    reader.name = name;
    const Found there = openSnapshot(dirFd, name, reader.own, reader.size);
    // `fd` is only a copy of the number that `own` holds, so `own` must stay open while lines are
    // read.
    reader.fd = reader.own.fd;
    reader.left = reader.size;
    return there;
}

Found openLinesKept(LineReader &reader, int dirFd, const char *name, bool create, Appended &kept)
{
    reader.name = name;
    kept.name = name;
    struct stat st;
    const Found there =
        openOwnFile(dirFd, name, O_RDWR | O_APPEND | (create ? O_CREAT : 0), st, kept);
    if (there != Found::There)
        return there;
    // The reader reads through the kept descriptor, which it leaves open:
    // an O_APPEND write goes to the end whatever the offset.
    reader.fd = kept.fd;
    reader.size = st.st_size;
    reader.left = st.st_size;
    return Found::There;
}

int rewindLines(LineReader &reader)
{
    if (lseek(reader.fd, 0, SEEK_SET) != 0)
        return cannot("read", reader.name, errno);
    // Held bytes belong to the old offset, so they are dropped; `skipped` restarts too, or a
    // second pass would count the same lines twice.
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
    // `size` stays the snapshot's, since grownSince compares with it, and `skipped` keeps its
    // count from earlier passes.
    reader.left = to - from;
    reader.begin = reader.end = 0;
    reader.skipping = false;
    return 0;
}

Next nextLine(LineReader &reader, std::string_view &line)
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
            // The view points into the buffer, so it holds only until the next call, which may
            // move or overwrite those bytes.
            line = {start, length};
            return Next::Line;
        }
        if (reader.left == 0) {
            if ((held > 0 || reader.skipping) && !grownSince(reader.fd, reader.size))
                ++reader.skipped;   // a truncated last line
            reader.begin = reader.end;
            reader.skipping = false;
            return Next::End;
        }
        // Moves the unfinished line to the front so the rest can follow it: begin 65000 and end
        // 65536 become 0 and 536.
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
        // Never asks past the snapshot: with 100 bytes left, 100 is the most read, though the file
        // may have grown.
        size_t room = LineReader::kSize - reader.end;
        if (static_cast<off_t>(room) > reader.left)
            room = static_cast<size_t>(reader.left);
        const ssize_t n = read(reader.fd, reader.buffer + reader.end, room);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            (void)cannot("read", reader.name, errno);   // its message is the failure
            return Next::Failed;
        }
        // `left` is above 0 here, so an end of file means the file shrank.
        if (n == 0) {
            (void)cutShort(reader.name);   // its message is the failure
            return Next::Failed;
        }
        reader.end += static_cast<size_t>(n);
        reader.left -= n;
    }
}

}
