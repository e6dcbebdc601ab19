// The open table: the measurements begun and not yet ended, a file of
// start and close lines that is appended to, and compacted now and then.
#pragma once

#include <array>
#include <cstdint>
#include <sys/types.h>

#include "append.h"
#include "boot_id.h"
#include "generation.h"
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
    off_t size = 0;       // the file's size as read, then as this call changed it
    Appended kept;        // the file, open for appending; -1 when absent
    bool replaced = false;   // compacted into a new file: `kept` is stale
    GenerationFile generation;
    bool generationRead = false;   // in this hold of the lock
};

// What an end's close leaves for what follows the lock: the table it
// closed in, and what to know it by again.
struct Closed {
    Appended kept;            // the table as the close left it, unless replaced
    bool replaced = false;    // the close compacted it into a new file
    off_t size = 0;           // the table's size once closed
    Generation left;          // its generation once closed
    GenerationFile generation;   // the generation file, to read it again
};

// The table's generation as it is now, read once in a hold of the lock.
// Returns 0, or -1 after a message.
[[nodiscard]] int currentGeneration(int dirFd, OpenTable &table);

// How the table is read: only to be shown, or for a change under the
// lock, with the file created when absent.
enum class Reading { Only, ForChange, Creating };

// Reads the open table into a fresh `table`; damaged lines are skipped
// with one warning. `boot`, the running boot's ID where known, makes
// its lines cheaper to check. Start lines written before boot IDs were
// kept read as from an unknown boot. Returns 0, also for an absent
// table, or -1 after a message.
[[nodiscard]] int readOpenTable(int dirFd, OpenTable &table, const BootId &boot, Reading reading);

// Appends a start line: a measurement begun, or begun again, which
// supersedes the start before it. Returns 0, or -1 after a message.
[[nodiscard]] int startInOpenTable(int dirFd, OpenTable &table, int trace, const OpenTrace &open);

// Appends "<trace> closed" through the table read for a change, and
// counts it among the table's lines. Returns 0, or -1 after a message.
[[nodiscard]] int closeInOpenTable(OpenTable &table, int trace);

// Once the lock is released, takes the table's last change as far as it
// must go before the record after it is appended, so that the close
// lasts whenever the record does: written out through `fd`, the
// descriptor it was changed through, for the record's own sync to make
// durable with it; or, when the change replaced the file, synced through
// the file now of that name and then the directory (a later replacement
// holds the change too). Returns 0, or -1 after a message that ends with
// `consequence`.
[[nodiscard]] int syncOpenTable(int dirFd, int fd, bool replaced, const char *consequence);

// Under the lock again, for an end whose record cannot be appended
// after its close `closed`: opens `trace` again with its start `open`,
// only where the close is still found as it was made, the table since
// appended to and nothing else (its generation says so). Then the close
// line is cut back where it is still the table's last, unsynced as
// every cut back, or else the start is appended again. A close no longer
// found so, or a trace begun again since, is left as it is: the call
// says that the measurement ended unrecorded. `now` is the generation
// read in this hold. Returns 0 when the measurement is open again, or -1
// after a message.
[[nodiscard]] int takeBack(int dirFd, Closed &closed, const Generation &now, int trace,
                           const OpenTrace &open);

// How many of `traces` are open.
size_t openTableCount(const OpenTraces &traces);

// Keeps the table short, under the lock, after `table` has taken its
// last change (its lines too): after an end, emptied in
// place when nothing is open; or else replaced by its open lines once
// many lines no longer count. Either is announced first by advancing
// the table's generation, and not made when that fails. Unsynced: an end syncs it with syncOpenTable
// once the lock is released; a start need not survive a power cut, as
// an open measurement cannot outlive the boot it began in. Returns 0, or
// -1 after a message.
[[nodiscard]] int compactOpenTable(int dirFd, OpenTable &table, bool ended);

// Removes the table. Returns 0, or -1 after a message.
[[nodiscard]] int removeOpenTable(int dirFd);

}
