#include "replace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "own_file.h"
#include "base/report.h"

namespace pt::perflib {
namespace {

// Removes a temporary left where a new one is to be made. One a crash
// left is ours and goes quietly; anything else goes with a word, since
// someone put it there: only the name goes, never what it links to.
// Returns 0, or -1 after a message.
int removeStale(int dirFd, const char *name)
{
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return cannot("examine", name, errno);
    if (unlinkat(dirFd, name, 0) != 0)
        return cannot("remove", name, errno);
    // Its verdict only chooses between a quiet and a spoken removal.
    (void)checkStat(st, name, "removed");
    return 0;
}

}

int replaceFile(int dirFd, const char *name, std::string_view content, Sync sync,
                mode_t mode)
{
    // What is replaced must be ours too: a foreign file in its place is
    // left alone and reported, as any other use of it would be.
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && checkStat(st, name) != 0)
        return -1;
    char temporary[256];
    std::snprintf(temporary, sizeof temporary, ".%s.new", name);
    // O_EXCL: the temporary is always a new file, never one planted under
    // its name. One already there is unused, under the lock: remove it.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | kOwnOpen;
    Fd file{openat(dirFd, temporary, kCreate, 0600)};
    if (file.fd < 0 && errno == EEXIST) {
        if (removeStale(dirFd, temporary) != 0)
            return -1;
        file.reset(openat(dirFd, temporary, kCreate, 0600));
    }
    if (file.fd < 0)
        return cannot("create", temporary, errno);

    // Always set: the umask may have taken bits from the 0600 above.
    int error = fchmod(file.fd, mode) != 0 ? errno : 0;
    const char *what = "write";
    const char *shown = temporary;
    while (error == 0 && !content.empty()) {
        const ssize_t n = write(file.fd, content.data(), content.size());
        if (n > 0)
            content.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = ENOSPC;
    }
    if (error == 0 && sync == Sync::Full && fsync(file.fd) != 0) {
        error = errno;
        what = "sync";
    }
    // close reports what a network file system failed to write back.
    if (file.closeErrno() != 0 && error == 0)
        error = errno;
    if (error == 0 && renameat(dirFd, temporary, dirFd, name) != 0) {
        error = errno;
        what = "replace";
        shown = name;
    }
    if (error != 0) {
        // The temporary is of no use now; the cause that matters is reported.
        unlinkat(dirFd, temporary, 0);
        return cannot(what, shown, error);
    }
    if (sync == Sync::Full && fsync(dirFd) != 0)
        return cannot("sync the directory holding", name, errno);
    return 0;
}

int removeFile(int dirFd, const char *name)
{
    if (unlinkat(dirFd, name, 0) != 0 && errno != ENOENT)
        return cannot("remove", name, errno);
    return 0;
}

int syncDirectory(int dirFd, const char *consequence)
{
    if (fsync(dirFd) == 0)
        return 0;
    if (consequence == nullptr)
        return cannot("sync", "the state directory", errno);
    return fail("cannot sync the state directory: %s; %s", std::strerror(errno), consequence);
}

}
