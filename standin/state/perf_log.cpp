/*
 * Formats a call's line in a stack buffer and hands it to the append code, along with either a
 * descriptor from prepareLog or -1. logCall is the path with no descriptor prepared, so both ways
 * share one format.
 */
#include "perf_log.h"

#include <cstdio>
#include <ctime>

#include "append.h"
#include "replace.h"
#include "base/text.h"

namespace pt::perflib {
namespace {

// "<time> <operation> <argument> <outcome>\n", cut to fit `line`.
size_t logLine(char (&line)[512], const char *operation, const char *argument,
               const char *outcome)
{
    char when[40];
    formatTime(when, sizeof when, now(CLOCK_REALTIME));
    const int n = std::snprintf(line, sizeof line, "%s %s %s %s\n", when, operation, argument, outcome);
    // snprintf returns the length it wanted: 600 becomes 511 here, the bytes held before the
    // closing NUL.
    return static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
}

}

int logCall(int dirFd, const char *operation, const char *argument, const char *outcome)
{
    return logCallTo(dirFd, -1, operation, argument, outcome);
}

int prepareLog(int dirFd)
{
    return prepareUnlocked(dirFd, kLogFile);
}

int logCallTo(int dirFd, int prepared, const char *operation, const char *argument,
              const char *outcome)
{
    char line[512];
    const size_t n = logLine(line, operation, argument, outcome);
    return appendPrepared(dirFd, kLogFile, prepared, {line, n});
}

int removeLog(int dirFd)
{
    return removeFile(dirFd, kLogFile);
}

}
