// Files in the state directory. Every open is O_NOFOLLOW | O_CLOEXEC.
#pragma once

#include <cstddef>
#include <string_view>

#include "report.h"

namespace pt::perflib {

// Appends `line` with one write, so concurrent appenders never interleave
// and the cost does not grow with the file. Returns 0 or -1.
int appendLine(int dirFd, const char *name, std::string_view line);

// Replaces `name` atomically: a temporary file, fsync, rename. Run it
// under the exclusive lock, which guards the temporary's name.
int replaceFile(int dirFd, const char *name, std::string_view content);

// Removes `name`; a file that is already gone is no error.
int removeFile(int dirFd, const char *name);

// Complete lines of a regular file, read through a fixed buffer. Lines
// too long for it and an unterminated last line are skipped and counted.
struct LineReader {
    static constexpr size_t kSize = 64 * 1024;
    int fd = -1;
    size_t begin = 0;
    size_t end = 0;
    bool eof = false;
    bool skipping = false;   // inside a line too long for the buffer
    size_t skipped = 0;
    char buffer[kSize];

    LineReader() = default;
    LineReader(const LineReader &) = delete;
    LineReader &operator=(const LineReader &) = delete;
    ~LineReader();
};

// Opens `name` for reading. Returns 1 if it is there, 0 if it is absent,
// -1 on error (a message has been written).
int openLines(LineReader &reader, int dirFd, const char *name);

// The next complete line, without its newline. False at the end.
bool nextLine(LineReader &reader, std::string_view &line);

// Passes each complete line of `name` to `take`; a line it refuses counts
// as damaged, and all damaged lines get one warning. Returns 0, also for
// an absent file, or -1 after a message.
template <typename Take>
int readLines(int dirFd, const char *name, Take take)
{
    LineReader reader;
    const int there = openLines(reader, dirFd, name);
    if (there <= 0)
        return there;
    size_t bad = 0;
    for (std::string_view line; nextLine(reader, line);)
        bad += !take(line);
    warnSkipped(name, bad + reader.skipped);
    return 0;
}

}
