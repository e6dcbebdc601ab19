// Reading a state file: a snapshot of the size it has when opened, read
// whole at an offset or line by line, so that what is appended while it
// is read is never half-read. Results as own_file.h says.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

#include "append.h"
#include "report.h"

namespace pt::perflib {

// `want` bytes of `fd` at `at`, whole, quietly: a read that ends first
// finds the file shorter than expected. Returns 0, an errno, or -1 when
// it was cut short.
[[nodiscard]] int readAt(int fd, char *into, size_t want, off_t at);

// Opens `name` for reading, as a snapshot of the size it has now.
// Returns 1 with `fd` and `size` set if it is there, 0 if it is absent
// (or was removed as it was opened), -1 on error (a message has been
// written).
[[nodiscard]] int openSnapshot(int dirFd, const char *name, int &fd, off_t &size);

// Whether the file has grown past the snapshot's `size`: a last line
// without its newline is then an append still being written, not damage.
bool grownSince(int fd, off_t size);

// The one message for a read that ended before the snapshot's size: the
// file was cut short while it was read. Returns -1.
int cutShort(const char *name);

// Complete lines of a state file, read through a fixed buffer and only
// up to the size the file had when it was opened: a line appended while
// it is read is not half-read. Lines too long for the buffer and an
// unterminated last line are skipped and counted, the latter only if the
// file has not grown since.
struct LineReader {
    static constexpr size_t kSize = 64 * 1024;
    int fd = -1;
    const char *name = nullptr;
    off_t size = 0;          // the snapshot's size
    off_t left = 0;          // bytes of the snapshot not read yet
    size_t begin = 0;
    size_t end = 0;
    bool skipping = false;   // inside a line too long for the buffer
    bool borrowed = false;   // `fd` is another's, left open
    size_t skipped = 0;
    char buffer[kSize];

    LineReader() = default;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader();
};

// Opens `name` for reading. Returns 1 if it is there, 0 if it is absent
// (or was removed as it was opened), -1 on error (a message has been
// written).
[[nodiscard]] int openLines(LineReader &reader, int dirFd, const char *name);

// openLines for a file that the caller then appends to under the lock:
// opened for reading and appending (created when absent, if `create`),
// the descriptor kept in `kept` for appendToKept, so that a read and
// the append after it cost one open. Returns as openLines does.
[[nodiscard]] int openLinesKept(LineReader &reader, int dirFd, const char *name, bool create,
                                Appended &kept);

// Back to the snapshot's first line, for another pass over the same
// bytes. Returns 0, or -1 after a message.
[[nodiscard]] int rewindLines(LineReader &reader);

// Bytes `from` to `to` of the snapshot alone, for a pass over what was
// appended since an earlier one. Returns 0, or -1 after a message.
[[nodiscard]] int rangeLines(LineReader &reader, off_t from, off_t to);

// The next complete line, without its newline. Returns 1 for a line, 0
// at the end and -1 on a read error or a file cut short since it was
// opened (a message has been written): neither is ever an end, so a file
// that failed to read is never taken for a shorter one.
[[nodiscard]] int nextLine(LineReader &reader, std::string_view &line);

// Passes each complete line of `name` to `take`; a line it refuses counts
// as damaged, and all damaged lines get one warning. Returns 0, also for
// an absent file, or -1 after a message; on -1 the caller has seen only
// part of the file and must not write back what it read.
// readLines over a reader that has been opened; `there` is what its
// open returned.
template <typename Take>
[[nodiscard]] int readOpenedLines(LineReader &reader, int there, Take take)
{
    if (there <= 0)
        return there;
    size_t bad = 0;
    std::string_view line;
    int got;
    while ((got = nextLine(reader, line)) > 0)
        bad += !take(line);
    if (got < 0)
        return -1;
    warnSkipped(reader.name, bad + reader.skipped);
    return 0;
}

template <typename Take>
[[nodiscard]] int readLines(int dirFd, const char *name, Take take)
{
    LineReader reader;
    return readOpenedLines(reader, openLines(reader, dirFd, name), take);
}

}
