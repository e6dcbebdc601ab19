// The stand-in's state directory: opened once a call, checked, locked.
#pragma once

#include "fd.h"

namespace pt::perflib {

// An open state directory, closed at scope exit.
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
[[nodiscard]] int openTextfileDir(const char *path, Fd &dir);

// Waits for an exclusive flock on `fd`, through signals. Returns 0, or
// -1 with errno set and no message.
[[nodiscard]] int waitForLock(int fd);

// Takes flock on the directory, held until the directory is closed.
// Returns 0, or -1 after a message: nothing is to run unlocked.
[[nodiscard]] int lockStateDir(const StateDir &dir);

// Releases a directory's lock before the directory is closed: the state
// directory's, for what a call does after its change (printing, syncing,
// the Prometheus view), and the textfile directory's once pt.prom is
// written.
void unlockDir(const Fd &dir);

}
