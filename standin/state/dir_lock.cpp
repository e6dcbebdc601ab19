/*
 * Takes and releases an exclusive flock on a directory's descriptor, with lockStateDir adding the
 * message that waitForLockErrno leaves to its caller.
 */
#include "dir_lock.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>

#include "base/report.h"

namespace pt::perflib {

int waitForLockErrno(int fd)
{
    int result;
    // A signal handler can end the wait with EINTR; the lock is then asked for again.
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return result == 0 ? 0 : -1;
}

int lockStateDir(const Fd &dir)
{
    if (waitForLockErrno(dir.fd) != 0)
        return fail("cannot lock the state directory: %s; nothing done", std::strerror(errno));
    return 0;
}

void unlockDir(const Fd &dir)
{
    // Closing the directory releases it anyway; nothing to report.
    (void)flock(dir.fd, LOCK_UN);
}

}
