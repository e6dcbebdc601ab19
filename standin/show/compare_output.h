// A comparison printed: its cells in the show's rows, its own table
// after the figures on a terminal, and its members of the JSON document.
#pragma once

#include <cstddef>
#include <cstdio>

#include "compare.h"
#include "labels.h"
#include "output.h"

namespace pt::perflib {

// The cells of a comparison: the ratio with two decimals in the table,
// to six significant digits in JSON and CSV ("null" in JSON and "" in
// CSV where it has none), p and the verdict as `format` has them.
void formatRatio(char *out, size_t size, const Comparison &c, Format format);
void formatP(char *out, size_t size, const Comparison &c, Format format);
const char *verdictText(Verdict verdict, Format format);

// The shift: in the table its estimate and interval in ms with a sign,
// "+1.036 ms [+0.897, +1.175]"; in JSON and CSV one figure in seconds,
// `which` 0 the estimate, 1 and 2 the interval's ends ("null" and "" where
// there is none).
void formatShift(char *out, size_t size, const Shift &s, Format format, int which = 0);

// The table's comparison, after the figures: the baseline, then a line
// for each other name with records, with its label.
void printComparisonTable(FILE *out, const Figures *figures, const Baseline &baseline,
                          const Comparison *comparisons, const Labels &labels);

// The line above the comparison, without its line break: "Baseline: "
// and the baseline as PT_BASELINE gave it, or the name chosen, with its
// label (`labels` may be null); `directory` is the baseline directory as
// the format shows it.
void formatBaselineLine(char *out, size_t size, const Baseline &baseline, const Labels *labels,
                        const char *directory);

// JSON's members after "measurements", which end the document: the
// baseline and the list.
void printComparisonList(FILE *out, const Figures *figures, const Baseline &baseline,
                         const Comparison *comparisons);

}
