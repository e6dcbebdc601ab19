#include "own_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

#include "base/report.h"

namespace pt::perflib {
namespace {

// O_NOFOLLOW answers ELOOP for a symlink.
int openFailed(const char *name)
{
    if (errno != ELOOP)
        return cannot("open", name, errno);
    return fail("%s is a symbolic link; refused", name);
}

// A file just made under a restrictive umask gets its mode: the fstat
// before says so, and costs nothing more on every other call.
int setCreatedMode(int fd, const char *name, int flags, const struct stat &st)
{
    if ((flags & O_CREAT) == 0 || st.st_size != 0 || (st.st_mode & 07777) == 0600
        || fchmod(fd, 0600) == 0)
        return 0;
    return cannot("set the mode of", name, errno);
}

}

int cannot(const char *what, const char *name, int error)
{
    return fail("cannot %s %s: %s", what, name, std::strerror(error));
}

// Another name linked to a file would let a write here reach a file that
// is not ours.
int checkStat(const struct stat &st, const char *name, const char *outcome)
{
    if (S_ISLNK(st.st_mode))
        return fail("%s is a symbolic link; %s", name, outcome);
    if (!S_ISREG(st.st_mode))
        return fail("%s is not a regular file; %s", name, outcome);
    if (st.st_nlink != 1)
        return fail("%s has %ju links; %s", name, static_cast<uintmax_t>(st.st_nlink), outcome);
    if (st.st_uid != geteuid())
        return fail("%s is not owned by the effective user; %s", name, outcome);
    return 0;
}

int openOwn(int dirFd, const char *name, int flags, struct stat &st, Fd &file)
{
    file.reset(openat(dirFd, name, flags | kOwnOpen, 0600));
    if (file.fd < 0)
        return openFailed(name);
    const int checked = fstat(file.fd, &st) != 0 ? cannot("examine", name, errno)
                                                 : checkStat(st, name);
    if (checked != 0 || setCreatedMode(file.fd, name, flags, st) != 0) {
        file.reset();
        return -1;
    }
    return 0;
}

Found openOwnFile(int dirFd, const char *name, int flags, struct stat &st, Fd &file)
{
    file.reset(openat(dirFd, name, flags | kOwnOpen, 0600));
    if (file.fd < 0) {
        if (errno == ENOENT)
            return Found::Absent;
        (void)openFailed(name);   // its message is the failure
        return Found::Failed;
    }
    if (fstat(file.fd, &st) != 0) {
        (void)cannot("examine", name, errno);   // its message is the failure
        file.reset();
        return Found::Failed;
    }
    const bool removed = S_ISREG(st.st_mode) && st.st_nlink == 0;
    if (removed || checkStat(st, name) != 0 || setCreatedMode(file.fd, name, flags, st) != 0) {
        file.reset();
        return removed ? Found::Absent : Found::Failed;
    }
    return Found::There;
}

Found openOwnFile(int dirFd, const char *name, int flags, Fd &file)
{
    struct stat st;
    return openOwnFile(dirFd, name, flags, st, file);
}

int stillOurs(int fd, struct stat &st)
{
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1
        || st.st_uid != geteuid() || (st.st_size == 0 && (st.st_mode & 07777) != 0600))
        return -1;
    return 0;
}

}
