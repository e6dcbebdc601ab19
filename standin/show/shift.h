// The shift of one set of durations against another: the Hodges-Lehmann
// estimate (the median of every difference y - x) with its
// distribution-free interval of at least 95%, [D(k), D(n·m+1-k)].
#pragma once

#include "statistics.h"

namespace pt::perflib {

struct Shift {
    bool known = false;      // both sides have records
    bool interval = false;   // too few records, or no k qualifies: none
    bool exact = true;       // false: on the histogram's buckets
    // Nanoseconds, signed; the shift's halves rounded towards +infinity.
    __int128 shift = 0;
    __int128 low = 0;
    __int128 high = 0;
};

// `y` against the baseline `x`, both settled. Exact where both keep
// their values (at most kExactValues each), else on the buckets' middles:
// each figure then within the two sides' bucket widths. Needs no memory
// of its own.
Shift shiftOf(const Figures &y, const Figures &x);

// The interval's k for n against m records: 0 for none.
unsigned __int128 intervalRank(std::uint64_t n, std::uint64_t m);

}
