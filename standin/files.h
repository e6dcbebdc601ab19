// Files in the state directory. Every open is O_NOFOLLOW | O_CLOEXEC |
// O_NONBLOCK, and a file is used only if it is a regular file with one
// link, owned by the effective user. A file made here is mode 0600
// whatever the umask. Every function returns 0 or -1; a
// -1 comes after exactly one "libpt:" message naming the file and cause.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

#include "report.h"

namespace pt::perflib {

// Appends `line`, which ends in a newline, with one write, so that
// concurrent appenders never interleave and the cost does not grow with
// the file. After a torn last line the write starts by closing it as
// damaged, so that the fragment stays one skipped line of its own. All
// or nothing: after a short write the rest is written once, which
// either completes the line or fails with the kernel's cause, given in
// the message; the part written is then cut back.
[[nodiscard]] int appendLine(int dirFd, const char *name, std::string_view line);

// An append kept open after it was written, so that a later step can
// cut it back (under the lock) or sync it (after the lock is released).
struct Appended {
    int fd = -1;
    const char *name = nullptr;
    off_t before = -1;   // the size before the append; -1 until it is kept

    Appended() = default;
    Appended(const Appended &) = delete;
    Appended &operator=(const Appended &) = delete;
    ~Appended();
};

// appendLine, kept open in `appended`; unsynced. Run it under the
// exclusive lock, which keeps other appends off the file while a cut
// back may still come.
[[nodiscard]] int appendKept(int dirFd, const char *name, std::string_view line,
                             Appended &appended);

// Cuts the file back to its size before the append, unsynced: for a file
// no sync promises, under the lock that made the append. Does nothing
// when the append did not succeed.
[[nodiscard]] int cutBack(Appended &appended);

// Empties the file of a kept append, unsynced, under the same lock.
[[nodiscard]] int emptyKept(Appended &appended);

// fdatasync of a kept append, and of the directory when the file was
// new, so that the line survives a power cut. Needs no lock: concurrent
// syncs share the file system's journal commits. On a failure the line
// may or may not have reached the disk, and others may have appended
// after it, so nothing is cut: the message ends with `consequence`.
[[nodiscard]] int syncAppended(int dirFd, Appended &appended, const char *consequence);

// Appends `line` as one O_APPEND write without the lock and without the
// repair of a torn last line, which only a lock holder may make. For a
// line that may be lost, never for a record.
[[nodiscard]] int appendUnlocked(int dirFd, const char *name, std::string_view line);

// Opens an existing `name` for appendUnlocked ahead of time, quietly,
// so that a call that must log under the lock does not open it there.
// Returns the descriptor, or -1 when it cannot, which leaves the open
// and its message to appendUnlocked.
int prepareUnlocked(int dirFd, const char *name);

// appendUnlocked through `prepared`, when it is still the file of that
// name (a removal since leaves it without a link); or else as
// appendUnlocked.
[[nodiscard]] int appendPrepared(int dirFd, const char *name, int prepared,
                                 std::string_view line);

// Whether replaceFile syncs the new file and the directory.
enum class Sync { None, Full };

// Replaces `name` atomically: a new temporary file, written, synced and
// renamed over it, with `mode` whatever the umask. Run it under the
// exclusive lock, which guards the temporary's name.
[[nodiscard]] int replaceFile(int dirFd, const char *name, std::string_view content,
                              Sync sync = Sync::Full, mode_t mode = 0600);

// Opens `name` with `flags` (O_NOFOLLOW and the rest are added) and
// checks it as every state file is checked. Returns the descriptor;
// kGone, without a message, when it is absent or was removed between
// the open and the check; or -1 after a message.
inline constexpr int kGone = -2;
[[nodiscard]] int openOwnFile(int dirFd, const char *name, int flags);

// `want` bytes of `fd` at `at`, whole, quietly: a read that ends first
// finds the file shorter than expected. Returns 0, an errno, or -1 when
// it was cut short.
[[nodiscard]] int readAt(int fd, char *into, size_t want, off_t at);

// Removes `name`; a file that is already gone is no error. The removal
// is durable only once the directory is synced.
[[nodiscard]] int removeFile(int dirFd, const char *name);

// Syncs the state directory, so that removals in it survive a power cut.
// A failure's message ends with `consequence`, where one is given.
[[nodiscard]] int syncDirectory(int dirFd, const char *consequence = nullptr);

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

// appendKept through the descriptor of openLinesKept, whose reading gave
// the file's `size`; sets `kept` as appendKept sets its `appended`.
[[nodiscard]] int appendToKept(Appended &kept, off_t size, std::string_view line);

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
