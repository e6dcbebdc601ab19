// What every call does first and last about the process it runs in:
// its standard descriptors, the file size signal, and whether what it
// printed reached standard output.
#pragma once

#include <csignal>

namespace pt::perflib {

// Held for the length of a call. On entry it opens /dev/null onto any
// of descriptors 0 to 2 that is closed, before anything else is opened,
// so that no state file can take their place and receive what is meant
// for the terminal; a standard output found closed is noted, since
// nothing printed can reach anyone. It ignores SIGXFSZ until the call
// returns, so that a write past the file size limit fails with EFBIG
// and is reported rather than killing the caller unannounced.
struct CallGuard {
    struct sigaction fileSize {};
    bool restore = false;

    CallGuard();
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;
    ~CallGuard();
};

// After a call has printed: flushes standard output and checks it.
// Returns 0, or -1 after one message naming the cause, followed by
// `already`, what the failure does not undo (may be empty).
[[nodiscard]] int checkOutput(const char *already = "");

}
