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
// shows them in seconds: the R10 steps (1, 1.25, 1.6, 2, 2.5, 3.15, 4, 5,
// 6.3, 8) of each decade from a microsecond to 800 s, and 1000 s. The
// coarse ones, 1, 2.5 and 5 in each decade and 1000 s, are the view's
// default; every one of them is an R10 step, so the totals keep the R10
// counts and only the view chooses which bounds it shows.
struct Bound {
    std::uint64_t ns;
    const char *le;
    bool coarse;
};
inline constexpr Bound kBounds[] = {
    {1000, "0.000001", true},          {1250, "0.00000125", false},       {1600, "0.0000016", false},
    {2000, "0.000002", false},         {2500, "0.0000025", true},         {3150, "0.00000315", false},
    {4000, "0.000004", false},         {5000, "0.000005", true},          {6300, "0.0000063", false},
    {8000, "0.000008", false},         {10000, "0.00001", true},          {12500, "0.0000125", false},
    {16000, "0.000016", false},        {20000, "0.00002", false},         {25000, "0.000025", true},
    {31500, "0.0000315", false},       {40000, "0.00004", false},         {50000, "0.00005", true},
    {63000, "0.000063", false},        {80000, "0.00008", false},         {100000, "0.0001", true},
    {125000, "0.000125", false},       {160000, "0.00016", false},        {200000, "0.0002", false},
    {250000, "0.00025", true},         {315000, "0.000315", false},       {400000, "0.0004", false},
    {500000, "0.0005", true},          {630000, "0.00063", false},        {800000, "0.0008", false},
    {1000000, "0.001", true},          {1250000, "0.00125", false},       {1600000, "0.0016", false},
    {2000000, "0.002", false},         {2500000, "0.0025", true},         {3150000, "0.00315", false},
    {4000000, "0.004", false},         {5000000, "0.005", true},          {6300000, "0.0063", false},
    {8000000, "0.008", false},         {10000000, "0.01", true},          {12500000, "0.0125", false},
    {16000000, "0.016", false},        {20000000, "0.02", false},         {25000000, "0.025", true},
    {31500000, "0.0315", false},       {40000000, "0.04", false},         {50000000, "0.05", true},
    {63000000, "0.063", false},        {80000000, "0.08", false},         {100000000, "0.1", true},
    {125000000, "0.125", false},       {160000000, "0.16", false},        {200000000, "0.2", false},
    {250000000, "0.25", true},         {315000000, "0.315", false},       {400000000, "0.4", false},
    {500000000, "0.5", true},          {630000000, "0.63", false},        {800000000, "0.8", false},
    {1000000000, "1", true},           {1250000000, "1.25", false},       {1600000000, "1.6", false},
    {2000000000, "2", false},          {2500000000, "2.5", true},         {3150000000, "3.15", false},
    {4000000000, "4", false},          {5000000000, "5", true},           {6300000000, "6.3", false},
    {8000000000, "8", false},          {10000000000, "10", true},         {12500000000, "12.5", false},
    {16000000000, "16", false},        {20000000000, "20", false},        {25000000000, "25", true},
    {31500000000, "31.5", false},      {40000000000, "40", false},        {50000000000, "50", true},
    {63000000000, "63", false},        {80000000000, "80", false},        {100000000000, "100", true},
    {125000000000, "125", false},      {160000000000, "160", false},      {200000000000, "200", false},
    {250000000000, "250", true},       {315000000000, "315", false},      {400000000000, "400", false},
    {500000000000, "500", true},       {630000000000, "630", false},      {800000000000, "800", false},
    {1000000000000, "1000", true},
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
