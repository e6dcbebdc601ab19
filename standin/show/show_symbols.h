// The symbols file shown: as people read each name and as the symbol
// table has it.
#pragma once

#include "state/perf_log.h"

namespace pt::perflib {

// Prints the recorded symbols as the file holds them, line by line.
Shown showSymbols(int dirFd);

}
