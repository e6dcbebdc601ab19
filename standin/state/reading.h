// Reading a state file: a snapshot of the size it has when opened, read
// whole at an offset or line by line, so that what is appended while it
// is read is never half-read. Results as own_file.h says.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

#include "append.h"
#include "own_file.h"
#include "base/fd.h"
#include "base/report.h"

namespace pt::perflib {

// How a whole read went.
enum class [[nodiscard]] Got {
    Whole,      // every byte asked for
    CutShort,   // the file ended first: it is shorter than expected
    Failed,     // errno says why
};

// `want` bytes of `fd` at `at`, whole, quietly.
Got readAt(int fd, char *into, size_t want, off_t at);

// Opens `name` for reading into `file`, as a snapshot of the size it has
// now, set in `size` when it is there.
[[nodiscard]] Found openSnapshot(int dirFd, const char *name, Fd &file, off_t &size);

// Whether the file has grown past the snapshot's `size`: a last line
// without its newline is then an append still being written, not damage.
[[nodiscard]] bool grownSince(int fd, off_t size);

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
    Fd own;                  // the file, unless it is read through another's descriptor
    int fd = -1;             // the descriptor read: `own`'s, or the one borrowed
    const char *name = nullptr;
    off_t size = 0;          // the snapshot's size
    off_t left = 0;          // bytes of the snapshot not read yet
    size_t begin = 0;
    size_t end = 0;
    bool skipping = false;   // inside a line too long for the buffer
    size_t skipped = 0;
    char buffer[kSize];
};

// Opens `name` for reading.
[[nodiscard]] Found openLines(LineReader &reader, int dirFd, const char *name);

// openLines for a file that the caller then appends to under the lock:
// opened for reading and appending (created when absent, if `create`),
// the descriptor kept in `kept` for appendToKept, so that a read and
// the append after it cost one open; the reader borrows it.
[[nodiscard]] Found openLinesKept(LineReader &reader, int dirFd, const char *name, bool create,
                                  Appended &kept);

// Back to the snapshot's first line, for another pass over the same
// bytes.
[[nodiscard]] int rewindLines(LineReader &reader);

// Bytes `from` to `to` of the snapshot alone, for a pass over what was
// appended since an earlier one.
[[nodiscard]] int rangeLines(LineReader &reader, off_t from, off_t to);

// How a read of the next line went.
enum class [[nodiscard]] Next {
    Line,     // a complete line
    End,      // the snapshot's end
    Failed,   // a read error, or a file cut short since it was opened, after a
              // message: never an end, so that a file that failed to read is
              // never taken for a shorter one
};

// The next complete line, without its newline.
Next nextLine(LineReader &reader, std::string_view &line);

// readLines over a reader that has been opened; `there` is what its open
// returned.
template <typename Take>
[[nodiscard]] int readOpenedLines(LineReader &reader, Found there, Take take)
{
    if (there != Found::There)
        return there == Found::Absent ? 0 : -1;
    size_t bad = 0;
    std::string_view line;
    Next got;
    while ((got = nextLine(reader, line)) == Next::Line)
        bad += !take(line);
    if (got == Next::Failed)
        return -1;
    warnSkipped(reader.name, bad + reader.skipped);
    return 0;
}

// Passes each complete line of `name` to `take`; a line it refuses counts
// as damaged, and all damaged lines get one warning. Returns 0, also for
// an absent file, or -1 after a message; on -1 the caller has seen only
// part of the file and must not write back what it read.
template <typename Take>
[[nodiscard]] int readLines(int dirFd, const char *name, Take take)
{
    LineReader reader;
    return readOpenedLines(reader, openLines(reader, dirFd, name), take);
}

}
