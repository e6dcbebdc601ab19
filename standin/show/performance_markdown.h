// fpShowPerformance in Markdown, for a review: the figures and the
// comparison in a terminal's units and words, in tables narrow enough
// to read there.
#pragma once

#include <cstdio>

#include "compare.h"
#include "labels.h"

namespace pt::perflib {

// The measurements' table; then, where anything is compared, the
// baseline in one line and the comparison's table. `figures` holds
// kSlots sets, settled; `comparisons` those of the names compared.
void printPerformanceMarkdown(FILE *out, const Figures *figures, const Baseline &baseline,
                              const Comparison *comparisons, const Labels &labels);

}
