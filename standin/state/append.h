// Appending a line to a state file: all or nothing, under the lock, or
// without it for a line that may be lost. Results as own_file.h says.
#pragma once

#include <string_view>
#include <sys/types.h>

#include "base/fd.h"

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
struct Appended : Fd {
    const char *name = nullptr;
    off_t before = -1;   // the size before the append; -1 until it is kept
};

// appendLine, kept open in `appended`; unsynced. Run it under the
// exclusive lock, which keeps other appends off the file while a cut
// back may still come.
[[nodiscard]] int appendKept(int dirFd, const char *name, std::string_view line,
                             Appended &appended);

// appendKept through `kept`, already open on its file for reading and
// appending, whose reading gave the file's `size`.
[[nodiscard]] int appendToKept(Appended &kept, off_t size, std::string_view line);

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
[[nodiscard]] int prepareUnlocked(int dirFd, const char *name);

// appendUnlocked through `prepared`, when it is still the file of that
// name (a removal since leaves it without a link); or else as
// appendUnlocked.
[[nodiscard]] int appendPrepared(int dirFd, const char *name, int prepared,
                                 std::string_view line);

}
