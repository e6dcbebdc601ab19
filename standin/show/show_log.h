// The perf log shown: only lines that are the log's own, so that a
// foreign file cannot send control sequences to the terminal.
#pragma once

#include "state/perf_log.h"

namespace pt::perflib {

// Prints the log; Shown::LogUnreadable when it could not be read, and
// so cannot be written to either.
Shown showLog(int dirFd);

}
