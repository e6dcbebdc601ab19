// Locking a directory: flock on its descriptor, exclusive, held until it
// is released or the directory is closed.
#pragma once

#include "base/fd.h"

namespace pt::perflib {

// Waits for an exclusive flock on `fd`, through signals. Returns 0, or
// -1 with errno set and no message.
[[nodiscard]] int waitForLockErrno(int fd);

// Takes the state directory's lock, which every change holds. Returns 0,
// or -1 after a message: nothing is to run unlocked.
[[nodiscard]] int lockStateDir(const Fd &dir);

// Releases a directory's lock before the directory is closed: the state
// directory's, for what a call does after its change (printing, syncing,
// the Prometheus view), and the textfile directory's once pt.prom is
// written.
void unlockDir(const Fd &dir);

}
