// One figure of a measurement as the shows print it, so that the table,
// Markdown and the machine formats take each from one place.
#pragma once

#include <cstddef>

#include "output.h"
#include "statistics.h"

namespace pt::perflib {

enum class Figure { mean, stddev, min, median, p95, p99, max, total };

// `figure` of the settled set `f` as formatDuration and
// formatExactDuration print durations in `format`.
void formatFigure(char *out, size_t size, const Figures &f, Figure figure, Format format);

}
