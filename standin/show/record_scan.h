// The records file read for its figures at the speed of reading: a
// few threads over parts of one snapshot, each line parsed by a fast
// path for the shape every writer writes and by parseRecord otherwise.
#pragma once

#include <cstddef>
#include <sys/types.h>

#include "statistics.h"
#include "base/progress.h"
#include "state/measurements.h"

namespace pt::perflib {

// Bytes the fast path may read past a line's newline; a buffer it scans
// must hold them.
inline constexpr size_t kScanPadding = 64;

// The record [line, newline): its slot and elapsed time. False when the
// line is not plainly a record (parseRecord then decides), never for a
// line that parseRecord refuses.
bool parseRecordFast(const char *line, const char *newline, Record &record);

// One part of a scan: the lines that start in [from, to) of a snapshot
// of `size` bytes, into `figures` (kSlots of them).
struct ScanPart {
    off_t from = 0;
    off_t to = 0;
    Figures *figures = nullptr;
    size_t damaged = 0;   // lines refused, the last line without a newline aside
    bool tail = false;    // the file's last line, without a newline, is in this part
    int error = 0;        // an errno, or -1 for a file cut short
    // Bytes read by every part, added to as each reads; the part given
    // `progress` draws it between its blocks.
    std::uint64_t *read = nullptr;
    Progress *progress = nullptr;
};

// Scans one part, reading `block` bytes at a time (at least 256).
// Returns 0, or -1 with part.error set; writes no message.
int scanPart(int fd, off_t size, ScanPart &part, size_t block);

// Adds every record of the records file to `figures` (kSlots, all empty),
// and warns once of its damaged lines. The file is read in `threads`
// parts at once, at most four; 0 lets its size and the CPUs the process
// may use decide. Returns 0, also for an absent file, or -1 after one
// message: a read error, or a file cut short while it was read. `flags`
// are added to the file's open (O_NOATIME). Where `what` is given, a
// scan that runs long draws its progress on a terminal, beginning
// "<what>: ", and erases it before it returns.
[[nodiscard]] int scanRecords(int dirFd, Figures *figures, int threads = 0, size_t block = 0,
                              int flags = 0, const char *what = nullptr);

}
