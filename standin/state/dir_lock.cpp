#include "dir_lock.h"

#include <cerrno>
#include <cstring>
#include <sys/file.h>

#include "base/report.h"

namespace pt::perflib {

int waitForLock(int fd)
{
    int result;
    while ((result = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    return result == 0 ? 0 : -1;
}

int lockStateDir(const Fd &dir)
{
    const int result = waitForLock(dir.fd);
    if (result != 0)
        warn("cannot lock the state directory: %s; nothing done", std::strerror(errno));
    return result == 0 ? 0 : -1;
}

void unlockDir(const Fd &dir)
{
    // Closing the directory releases it anyway; nothing to report.
    (void)flock(dir.fd, LOCK_UN);
}

}
