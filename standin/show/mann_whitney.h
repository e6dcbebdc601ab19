// The Mann-Whitney U test of one set of durations against another:
// two-sided, by the normal approximation with the tie and continuity
// corrections.
#pragma once

#include "statistics.h"

namespace pt::perflib {

struct UTest {
    long double u = 0;      // the first set's U
    long double half = 0;   // n·m / 2: a U above it ranks the first set higher
    long double p = 1;      // two-sided
};

// Exact on the values kept when both sets are settled (at most
// kExactValues each); else on the histogram's buckets, the values of a
// bucket counted as ties. Needs no memory of its own.
UTest uTest(const Figures &x, const Figures &y);

}
