#include "showing.h"

#include <cstdio>

#include "base/std_fds.h"
#include "state/perf_log.h"
#include "state/state_dir.h"

namespace pt::perflib {

int showing(const char *operation, Shown (*show)(int dirFd))
{
    StateDir dir;
    if (openStateDir(dir) != 0)
        return -1;
    const Shown shown = show(dir.fd);
    int result = -1;
    if (shown == Shown::Whole)
        result = checkOutput();
    else
        (void)std::fflush(stdout);   // the call has failed and said why once
    // A perf log that could not be read cannot be written either: its
    // message has been given once.
    if (shown == Shown::LogUnreadable)
        return -1;
    // Without the lock: a writer stopped in its locked section or a slow
    // disk holds up no show.
    (void)logCall(dir.fd, operation, "-", result == 0 ? "shown" : "failed");   // its message is given
    return result;
}

}
