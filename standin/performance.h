// fpShowPerformance: the figures of each measurement name, in the format
// PT_FORMAT chooses.
#pragma once

namespace pt::perflib {

// Reads the records once, in memory that does not grow with them, and
// prints count, mean, standard deviation, min, median, p95, p99, max and
// total per name. Returns 0, or -1 after a message; nothing is printed
// for an unknown format.
[[nodiscard]] int showPerformance(int dirFd);

}
