// How a show runs: without the lock, since a show stalled in a pager
// must hold up no writer, and each file it reads is a snapshot; its log
// line written once its output is known to have got through.
#pragma once

namespace pt::perflib {

// How a show went.
enum class [[nodiscard]] Shown {
    Whole,
    Failed,          // after a message
    LogUnreadable,   // the perf log could not be read, so it is not written either
};

// Runs `show` on the state directory, then logs it. Returns 0, or -1
// after its messages.
int showing(const char *operation, Shown (*show)(int dirFd));

}
