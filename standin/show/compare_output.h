// A comparison printed: its cells in the show's rows, its own table
// after the figures on a terminal, and its members of the JSON document.
#pragma once

#include <cstddef>
#include <cstdio>

#include "compare.h"
#include "output.h"

namespace pt::perflib {

// The cells of a comparison: the ratio with two decimals in the table,
// to six significant digits in JSON and CSV ("null" in JSON and "" in
// CSV where it has none), p and the verdict as `format` has them.
void formatRatio(char *out, size_t size, const Comparison &c, Format format);
void formatP(char *out, size_t size, const Comparison &c, Format format);
const char *verdictText(Verdict verdict, Format format);

// The table's comparison, after the figures: the baseline, then a line
// for each other name with records.
void printComparisonTable(FILE *out, const Figures *figures, const Baseline &baseline,
                          const Comparison *comparisons);

// JSON's members after "measurements", which end the document: the
// baseline and the list.
void printComparisonJson(FILE *out, const Figures *figures, const Baseline &baseline,
                         const Comparison *comparisons);

}
