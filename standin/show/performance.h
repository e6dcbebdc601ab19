// fpShowPerformance: the figures of each measurement name, in the format
// PT_FORMAT chooses.
#pragma once

#include "state/perf_log.h"

namespace pt::perflib {

// Reads the records once, in memory that does not grow with them, and
// prints count, mean, standard deviation, min, median, p95, p99, max and
// total per name. Fails after a message; nothing is printed for an
// unknown format.
Shown showPerformance(int dirFd);

}
