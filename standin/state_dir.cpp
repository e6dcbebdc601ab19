/*
 * Opens the directory that holds the state, creating it when absent, and checks its owner and mode
 * on the open descriptor. The descriptor stays in the caller's StateDir, which closes it even
 * after a refusal. DirLock only borrows a descriptor to flock it for a scope, so it must end
 * before that descriptor is closed.
 */
#include "state_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report.h"

namespace pt::perflib {
namespace {

constexpr const char *kDefaultDir = "/var/lib/pt";

// secure_getenv: a set-id start must not choose where root writes.
const char *statePath()
{
    const char *path = secure_getenv("PT_STATE_DIR");
    return path != nullptr && *path != '\0' ? path : kDefaultDir;
}

int refuse(const char *path, const char *why)
{
    warn("state directory %s %s; nothing written", path, why);
    return -1;
}

}

StateDir::~StateDir()
{
    if (fd >= 0)
        close(fd);
}

int openStateDir(StateDir &dir)
{
    const char *path = statePath();
    // EEXIST is the usual outcome once the directory has been made; whether the path is a
    // directory is left to open.
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        return refuse(path, std::strerror(errno));
    dir.fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir.fd < 0)
        return refuse(path, errno == ELOOP || errno == ENOTDIR
                                ? "is a symbolic link or not a directory"
                                : std::strerror(errno));

    // Checked on the open descriptor, so the answer is about this directory.
    struct stat st;
    if (fstat(dir.fd, &st) != 0)
        return refuse(path, std::strerror(errno));
    if (st.st_uid != geteuid())
        return refuse(path, "is not owned by the effective user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(path, "is writable by group or others");
    return 0;
}

DirLock::DirLock(int dirFd, bool exclusive) : fd(dirFd)
{
    // A signal can end the wait with EINTR; only then is flock tried again.
    while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
}

DirLock::~DirLock()
{
    flock(fd, LOCK_UN);
}

}
