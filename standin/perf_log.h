// The perf log: one line a call, appended.
#pragma once

namespace pt::perflib {

// Appends "<time> <operation> <argument> <outcome>".
[[gnu::format(printf, 4, 5)]] void logCall(int dirFd, const char *operation,
                                            const char *argument, const char *outcome, ...);

int showLog(int dirFd);
int removeLog(int dirFd);

}
