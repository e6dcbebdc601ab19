// Running totals per measurement name, for the Prometheus view: kept in
// the state directory's `totals` file, so that recording a measurement
// costs the same however many records there are. `records` stays the
// truth; the totals are rebuilt from it whenever they do not match it.
#pragma once

#include <array>
#include <cstdint>

#include "measurements.h"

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
// long, last changed when. All zero for a file that is not there.
struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0, modified = 0, changed = 0;
    bool operator==(const Stamp &) const = default;
};

struct Totals {
    Stamp stamp;
    std::array<Tally, kSlots> tallies;
};

void tally(Totals &totals, const Record &record);

// The records file's stamp now. Returns 0, or -1 after a message.
[[nodiscard]] int stampRecords(int dirFd, Stamp &stamp);

// Totals matching the records file, whose stamp was `before` when
// `added` (if not null) was appended: the stored totals with `added`
// folded in when they match `before`, or else rebuilt from the records
// file once. Stored again for the next call, or removed where there are
// no records. Run it under the exclusive lock. Returns 0, or -1 after a
// message.
[[nodiscard]] int updateTotals(int dirFd, const Stamp &before, const Record *added,
                               Totals &totals);

[[nodiscard]] int removeTotals(int dirFd);

}
