// The perf log: one line a call, appended.
#pragma once

#include "files.h"

namespace pt::perflib {

// Appends "<time> <operation> <argument> <outcome>".
void logCall(int dirFd, const char *operation, const char *argument, const char *outcome);

// logCall, kept so that undoAppend can take the line back: for a call
// that logs its outcome before its last step. Returns 0 or -1.
int logCallUndoable(int dirFd, Appended &logged, const char *operation, const char *argument,
                    const char *outcome);

// Prints the log. Returns 0, -1 after a message, or kLogUnreadable
// when the log itself could not be read, and so cannot be written to.
inline constexpr int kLogUnreadable = -2;
int showLog(int dirFd);
int removeLog(int dirFd);

}
