// The perf log: one line a call, appended.
#pragma once

namespace pt::perflib {

inline constexpr const char *kLogFile = "perf.log";

// Appends "<time> <operation> <argument> <outcome>" as one O_APPEND
// write, with or without the lock: some calls log without it, so no
// append may repair a torn tail, whose check would race with their
// writes. Returns 0, or -1 after a message; the call it describes
// stands either way.
int logCall(int dirFd, const char *operation, const char *argument, const char *outcome);

// The log opened ahead of a call that logs under the lock, so that its
// open comes before the lock; -1 when it cannot be, which leaves it to
// logCallTo. logCallTo is logCall through that descriptor.
int prepareLog(int dirFd);
int logCallTo(int dirFd, int prepared, const char *operation, const char *argument,
              const char *outcome);

[[nodiscard]] int removeLog(int dirFd);

// How a show went, for its line in the log.
enum class [[nodiscard]] Shown {
    Whole,
    Failed,          // after a message
    LogUnreadable,   // the log could not be read, so it is not written either
};

}
