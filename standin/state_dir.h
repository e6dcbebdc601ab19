// The stand-in's state directory: opened once a call, checked, locked.
#pragma once

#include "fd.h"

namespace pt::perflib {

// An open directory descriptor, closed at scope exit.
using StateDir = Fd;

// Opens PT_STATE_DIR, or the default, creating it with mode 0700 when
// absent, whatever the umask. Refuses a symlink however the path is spelled (a trailing "/"
// or "/." included), a directory the effective user does not own and one
// writable by group or others. Returns 0, or -1 after a message.
[[nodiscard]] int openStateDir(StateDir &dir);

// PT_TEXTFILE_DIR, read with secure_getenv; null when unset or empty.
const char *textfilePath();

// Opens the directory `path` for pt.prom, with the same refusals as the
// state directory; it is never created. Returns 0, or -1 after a message.
[[nodiscard]] int openTextfileDir(const char *path, StateDir &dir);

// Waits for an exclusive flock on `fd`, through signals. Returns 0, or
// -1 with errno set and no message.
[[nodiscard]] int waitForLock(int fd);

// Takes flock on the directory, held until the directory is closed.
// Returns 0, or -1 after a message: nothing is to run unlocked.
[[nodiscard]] int lockStateDir(const StateDir &dir);

// Releases the lock before the directory is closed: for what a call
// does after its change (printing, syncing, the Prometheus view), and
// for the textfile directory once pt.prom is written.
void unlockStateDir(const StateDir &dir);

}
