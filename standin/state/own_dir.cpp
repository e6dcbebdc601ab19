#include "own_dir.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/report.h"

namespace pt::perflib {
namespace {

int refuse(const DirRole &role, const char *path, const char *why)
{
    return fail("%s %s %s; %s", role.what, path, why, role.consequence);
}

// Drops trailing "/" and "/." from `path`, so that its last component is
// the directory's own name and a symlink there cannot hide behind them.
// "/" and "." stay as they are.
void trimTail(char *path)
{
    size_t n = std::strlen(path);
    for (;;) {
        if (n > 1 && path[n - 1] == '/')
            --n;
        else if (n > 2 && path[n - 1] == '.' && path[n - 2] == '/')
            n -= 2;
        else if (n == 2 && path[0] == '/' && path[1] == '.')
            n = 1;
        else
            break;
    }
    path[n] = '\0';
}

// Opens the directory `path` names into `dir`, refusing it if its last
// component is a symlink: the parent is opened first, then the last
// component with O_NOFOLLOW. Creates it with mode 0700 when absent, if
// `create`. Returns 0, or -1 with errno set.
int openLastErrno(const char *path, bool create, Fd &dir)
{
    char parent[PATH_MAX];
    if (std::strlen(path) >= sizeof parent) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::strcpy(parent, path);
    trimTail(parent);
    const char *last = parent;
    Fd opened;   // the parent, when the path names one
    int parentFd = AT_FDCWD;
    if (char *slash = std::strrchr(parent, '/'); slash != nullptr && slash[1] != '\0') {
        last = slash + 1;
        *slash = '\0';
        opened.reset(open(slash == parent ? "/" : parent, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (opened.fd < 0)
            return -1;
        parentFd = opened.fd;
    }
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Opened first: it is there on every call but the first.
    dir.reset(openat(parentFd, last, kFlags));
    bool made = false;
    if (dir.fd < 0 && errno == ENOENT && create
        && ((made = mkdirat(parentFd, last, 0700) == 0) || errno == EEXIST))
        dir.reset(openat(parentFd, last, kFlags));
    // The umask may have taken bits from the 0700 asked for.
    if (dir.fd >= 0 && made && fchmod(dir.fd, 0700) != 0)
        dir.reset();
    opened.reset();   // errno, which says why, stays
    return dir.fd >= 0 ? 0 : -1;
}

// Whether the last component of `path` is "..", which steps back out of
// whatever came before it, a symlink included.
bool endsInDotDot(const char *path)
{
    char copy[PATH_MAX];
    if (std::strlen(path) >= sizeof copy)
        return false;   // too long to open anyway
    std::strcpy(copy, path);
    trimTail(copy);
    const char *slash = std::strrchr(copy, '/');
    return std::strcmp(slash != nullptr ? slash + 1 : copy, "..") == 0;
}

}

int openOwnDir(const DirRole &role, const char *path, bool create, Fd &dir, const char *shown)
{
    char why[128];
    const char *named = shown != nullptr ? shown : path;
    if (endsInDotDot(path))
        return refuse(role, named, "ends in \"..\"");
    if (openLastErrno(path, create, dir) != 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return refuse(role, named, "is a symbolic link or not a directory");
        std::snprintf(why, sizeof why, "cannot be opened: %s", std::strerror(errno));
        return refuse(role, named, why);
    }

    // Checked on the open descriptor, so the answer is about this directory.
    struct stat st;
    if (fstat(dir.fd, &st) != 0) {
        std::snprintf(why, sizeof why, "cannot be examined: %s", std::strerror(errno));
        return refuse(role, named, why);
    }
    if (st.st_uid != geteuid())
        return refuse(role, named, "is not owned by the effective user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return refuse(role, named, "is writable by group or others");
    return 0;
}

}
