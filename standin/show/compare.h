// Each measurement name against a baseline: the ratio of the medians,
// the U test's two-sided p-value and a plain verdict; compare_output.h
// prints them.
#pragma once

#include <cstdint>

#include "statistics.h"

namespace pt::perflib {

enum class Verdict { slower, faster, noDifference, tooFewRecords };

struct Comparison {
    bool ratioKnown = false;   // not when the baseline's median is 0
    // Twice each median, in whole nanoseconds: the ratio is theirs.
    unsigned __int128 median = 0;
    unsigned __int128 base = 0;
    long double p = 1;
    Verdict verdict = Verdict::noDifference;
};

struct Baseline {
    int slot = -1;   // -1: no records at all
    bool asked = false;   // named by PT_BASELINE, not the lowest median
};

// PT_BASELINE (read with secure_getenv; empty is unset) where it names a
// measurement with records, else the lowest median, the first of equals.
// `figures` holds kSlots sets, settled. Returns 0, or -1 after one
// message for a PT_BASELINE that names no measurement with records.
int chooseBaseline(const Figures *figures, Baseline &baseline);

Comparison compare(const Figures &figures, const Figures &baseline);

}
