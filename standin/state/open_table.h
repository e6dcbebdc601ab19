// The open table: the measurements begun and not yet ended, a file of
// start and close lines that is appended to, and compacted now and then.
#pragma once

#include <array>
#include <cstdint>
#include <sys/types.h>

#include "append.h"
#include "boot_id.h"
#include "measurements.h"

namespace pt::perflib {

struct OpenTrace {
    bool open = false;
    std::uint64_t startMono = 0;   // CLOCK_MONOTONIC, for the elapsed time
    std::uint64_t startWall = 0;   // CLOCK_REALTIME, for display
    BootId boot;                   // the boot it was begun in
};
using OpenTraces = std::array<OpenTrace, kSlots>;

// The open table as read: for each trace its latest line, which a later
// start supersedes and a close line ends, and how many lines the file
// holds, so that it is compacted once enough of them no longer count.
// Read for a change, it keeps its descriptor, so that the append that
// follows under the lock needs no second open.
struct OpenTable {
    OpenTraces traces;
    size_t lines = 0;
    off_t size = 0;       // the file's size as read
    Appended kept;        // the file, open for appending; -1 when absent
    bool replaced = false;   // compacted into a new file: `kept` is stale
};

// How the table is read: only to be shown, or for a change under the
// lock, with the file created when absent.
enum class Reading { Only, ForChange, Creating };

// Reads the open table into a fresh `table`; damaged lines are skipped
// with one warning. `boot`, the running boot's ID where known, makes
// its lines cheaper to check. Start lines written before boot IDs were
// kept read as from an unknown boot. Returns 0, also for an absent
// table, or -1 after a message.
[[nodiscard]] int readOpen(int dirFd, OpenTable &table, const BootId &boot, Reading reading);

// Appends a start line: a measurement begun, or begun again, which
// supersedes the start before it. Returns 0, or -1 after a message.
[[nodiscard]] int appendOpen(int dirFd, OpenTable &table, int trace, const OpenTrace &open);

// Appends "<trace> closed" through the table read for a change, and
// counts it among the table's lines. Returns 0, or -1 after a message.
[[nodiscard]] int closeOpen(OpenTable &table, int trace);

// Makes the table's last change durable, once the lock is released, so
// that a close reaches the disk before the record after it can: through
// `fd`, the descriptor it was changed through, or, when the change
// replaced the file, through the file now of that name and then the
// directory (a later replacement holds the change too). Returns 0, or
// -1 after a message that ends with `consequence`.
[[nodiscard]] int syncOpen(int dirFd, int fd, bool replaced, const char *consequence);

// Under the lock, opens `trace` again with its start `open`, for an end
// whose record cannot be appended after its close `closed`: the close
// line is cut back where it is still the table's last, unsynced as
// every cut back; or else the start is appended again, unless the trace
// has been begun again meanwhile. `replaced` is the close's compaction.
[[nodiscard]] int reopenTrace(int dirFd, Appended &closed, bool replaced, int trace,
                              const OpenTrace &open);

// How many of `traces` are open.
size_t openCount(const OpenTraces &traces);

// Keeps the table short, under the lock, after `table` has taken its
// last change (its lines too): after an end, emptied in
// place when nothing is open; or else replaced by its open lines once
// many lines no longer count. Unsynced: an end syncs it with syncOpen
// once the lock is released; a start need not survive a power cut, as
// an open measurement cannot outlive the boot it began in. Returns 0, or
// -1 after a message.
[[nodiscard]] int compactOpen(int dirFd, OpenTable &table, bool ended);

// Removes the table. Returns 0, or -1 after a message.
[[nodiscard]] int removeOpen(int dirFd);

}
