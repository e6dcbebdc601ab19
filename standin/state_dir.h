// The stand-in's state directory: opened once a call, checked, locked.
#pragma once

namespace pt::perflib {

// An open directory descriptor, closed at scope exit.
struct StateDir {
    int fd = -1;
    StateDir() = default;
    StateDir(const StateDir &) = delete;
    StateDir &operator=(const StateDir &) = delete;
    ~StateDir();
};

// Opens PT_STATE_DIR, or the default, creating it with mode 0700 when
// absent. Refuses a symlink, a directory the effective user does not own
// and one writable by group or others. Returns 0, or -1 after a message.
int openStateDir(StateDir &dir);

// flock on the directory, held for the scope.
struct DirLock {
    int fd;
    DirLock(int dirFd, bool exclusive);
    DirLock(const DirLock &) = delete;
    DirLock &operator=(const DirLock &) = delete;
    ~DirLock();
};

}
