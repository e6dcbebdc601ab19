// Each measurement name against a baseline: the ratio of the medians,
// the U test's two-sided p-value and a plain verdict; compare_output.h
// prints them.
#pragma once

#include <cstdint>

#include "shift.h"
#include "statistics.h"
#include "base/block.h"

namespace pt::perflib {

// `added` and `gone`: a name that only this run, or only the baseline
// directory's, has.
enum class Verdict { slower, faster, noDifference, tooFewRecords, added, gone };

struct Comparison {
    bool ratioKnown = false;   // not when the baseline's median is 0
    // Twice each median, in whole nanoseconds: the ratio is theirs.
    unsigned __int128 median = 0;
    unsigned __int128 base = 0;
    long double p = 1;
    Verdict verdict = Verdict::noDifference;
    Shift shift;
};

struct Baseline {
    int slot = -1;   // -1: no records at all
    bool asked = false;   // named by PT_BASELINE, not the lowest median
    bool given = false;   // PT_BASELINE is set, whatever it names
    // Another state directory, whose names each pair with the same name
    // here: its path, and its kSlots sets, settled, which `held` owns.
    // Null otherwise.
    const char *directory = nullptr;
    Figures *before = nullptr;
    Block held;
};

// PT_BASELINE (read with secure_getenv; empty is unset) where it names a
// measurement with records, or by a path holding a "/" (relative to the
// working directory, or absolute) a state directory, whose records are
// read; else the lowest median, the first of equals.
// `figures` holds kSlots sets, settled. Returns 0, or -1 after one
// message for a PT_BASELINE that names no measurement with records or no
// state directory that can be read.
int chooseBaseline(const Figures *figures, Baseline &baseline);

// Whether `slot` has a line in the comparison, and against what.
bool comparedHere(const Figures *figures, const Baseline &baseline, int slot);

Comparison compare(const Figures &figures, const Figures &baseline);

// The comparison of `slot` with its baseline: by the same name in the
// baseline directory (new or gone where one side has none), else with
// the baseline's slot.
Comparison compareSlot(const Figures *figures, const Baseline &baseline, int slot);

}
