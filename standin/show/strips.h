// The strips of the measurements' picture, for the terminal and the
// HTML page alike: each name's box, then, with a baseline directory, its
// box from there marked "(before)", names gone since included.
#pragma once

#include <cstddef>

#include "axis.h"
#include "compare.h"
#include "labels.h"
#include "state/measurements.h"

namespace pt::perflib {

struct Strips {
    Box boxes[2 * kSlots];
    bool before[2 * kSlots];   // the baseline directory's box
    int slots[2 * kSlots];
    int count = 0;
    size_t nameWidth = 0;      // the longest name, at least as asked
    char names[kSlots][kLabelMost + 40];   // the boxes' names point here
};

// Each name with its label; `figures` and the baseline's are settled.
void stripsOf(Strips &strips, const Figures *figures, const Baseline &baseline,
              const Labels &labels, size_t nameWidth);

}
