// Running totals per measurement name, for the Prometheus view: kept in
// the state directory's `totals` file, so that recording a measurement
// costs the same however many records there are. `records` stays the
// truth; the totals are rebuilt from it whenever they do not match it.
#pragma once

#include <array>
#include <cstdint>

#include "base/fd.h"
#include "state/measurements.h"

namespace pt::perflib {

// The histogram's upper bounds, in nanoseconds and as the `le` label
// shows them in seconds: 1, 2.5 and 5 in each decade from a microsecond
// to 500 s, and 1000 s.
struct Bound {
    std::uint64_t ns;
    const char *le;
};
inline constexpr Bound kBounds[] = {
    {1000, "0.000001"},       {2500, "0.0000025"},      {5000, "0.000005"},
    {10000, "0.00001"},       {25000, "0.000025"},      {50000, "0.00005"},
    {100000, "0.0001"},       {250000, "0.00025"},      {500000, "0.0005"},
    {1000000, "0.001"},       {2500000, "0.0025"},      {5000000, "0.005"},
    {10000000, "0.01"},       {25000000, "0.025"},      {50000000, "0.05"},
    {100000000, "0.1"},       {250000000, "0.25"},      {500000000, "0.5"},
    {1000000000, "1"},        {2500000000, "2.5"},      {5000000000, "5"},
    {10000000000, "10"},      {25000000000, "25"},      {50000000000, "50"},
    {100000000000, "100"},    {250000000000, "250"},    {500000000000, "500"},
    {1000000000000, "1000"},
};
inline constexpr int kBoundCount = sizeof kBounds / sizeof kBounds[0];

struct Tally {
    std::uint64_t count = 0;
    unsigned __int128 sumNs = 0;
    std::uint64_t lastNs = 0;          // the latest record's duration
    std::uint64_t lastEndWallNs = 0;   // and when it ended
    std::array<std::uint64_t, kBoundCount> buckets{};   // per bound, not cumulative
};

// What the records file was when the totals were taken: which file, how
// far they have summed it (always to a line's end) and when it last
// changed. All zero for a file that is not there.
struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0, modified = 0, changed = 0;
    bool operator==(const Stamp &) const = default;
};

// A stamp no file has: nothing is known of the records before.
inline constexpr Stamp kUnknown{~0ull, ~0ull, ~0ull, ~0ull, ~0ull};

struct Totals {
    Stamp stamp;
    // A checksum of the bytes just before stamp.size: the same file goes
    // on from there, though a new one may come with the old one's inode.
    std::uint64_t tail = 0;
    std::array<Tally, kSlots> tallies;
};

void tally(Totals &totals, const Record &record);

// Whether the tallies could have come from records: the buckets hold at
// most the count (the rest lie past the last bound), the sum lies
// between what the buckets' lower and upper bounds allow, and the latest
// duration lies in a bucket that is not empty.
bool totalsHold(const Totals &totals);

// The records file's stamp now, its size as it stands. Returns 0, or -1
// after a message.
[[nodiscard]] int stampRecords(int dirFd, Stamp &stamp);

// The state directory's totals file, open and locked: one writer of the
// view at a time for each state directory. Written in place, never
// renamed, so that its lock stays with the file. Unlocked when closed.
using TotalsLock = Fd;

// How a try for the totals' lock went.
enum class [[nodiscard]] Locked {
    Held,     // ours
    Busy,     // another writer holds it
    Failed,   // after a message
};

// Opens and locks the totals without waiting.
Locked lockTotals(int dirFd, TotalsLock &lock);

// Whether the locked file is still the one named `totals`: a purge
// removes it, and the next writer makes another.
bool totalsCurrent(int dirFd, const TotalsLock &lock);

// Brings the locked totals up to date with the records file and stores
// them: the lines appended since they were taken are added, or when the
// file is another, shorter, or was changed in place, they are rebuilt
// from it. `before` is the records file's stamp just before this call's
// own record was appended, under the state lock (or kUnknown); `seen` is
// set to the records file's stamp as it was read. Where there are no
// records the totals are removed. Returns 0, or -1 after a message.
[[nodiscard]] int updateTotals(int dirFd, const TotalsLock &lock, const Stamp &before,
                               Totals &totals, Stamp &seen);

// Writes `totals` into the locked file, sealed with a checksum: it is
// rewritten in place, so a write cut short must not pass for whole.
// Returns 0, or -1 after a message.
[[nodiscard]] int storeTotals(int fd, const Totals &totals);

// The tallies of every complete record, read from the records file
// alone, without the totals or their lock; the stamp is left empty.
// Returns 0, or -1 after a message.
[[nodiscard]] int sumRecords(int dirFd, Totals &totals);

[[nodiscard]] int removeTotals(int dirFd);

}
