// Box plots of the measurements on one shared axis, in plain ASCII, for
// a terminal.
#pragma once

#include <cstddef>
#include <cstdio>

#include "axis.h"

namespace pt::perflib {

// Whether standard output is a terminal, and then its width in columns
// (0 when it does not say).
bool onTerminal();
int terminalWidth();

// After a blank line, a strip for each box, its name padded to
// `nameWidth`, then an axis line with tick labels in ms, none wider than
// `width` columns. The axis is logarithmic when the largest max passes
// 100 times the smallest min. Prints nothing when fewer than 40 columns
// are left for the strips.
void printPicture(FILE *out, const Box *boxes, int count, size_t nameWidth, int width);

}
