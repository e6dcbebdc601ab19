// The performance show as an HTML page: the measurements table, their
// box plots on one shared axis, and the comparison's shifts with their
// intervals on an axis of its own, every figure from the show's own.
#pragma once

#include <cstdio>
#include <string_view>

#include "compare.h"
#include "labels.h"

namespace pt::perflib {

struct HtmlShow {
    const Figures *figures;          // kSlots, settled
    const Baseline *baseline;
    const Comparison *comparisons;   // kSlots: those comparedHere are filled
    const Labels *labels;
};

// A measurements row as the show formats it, in ms: name, count, mean,
// σ, min, median, p95, p99, max, total, then the label (a null view for
// none).
inline constexpr int kHtmlCells = 11;

void printHtmlPerformance(FILE *out, const HtmlShow &show,
                          const std::string_view (*rows)[kHtmlCells], int count);

}
