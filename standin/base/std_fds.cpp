#include "std_fds.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.h"
#include "report.h"

namespace pt::perflib {
namespace {

// Kept for the process: the /dev/null put in its place is no output.
bool outputClosed = false;

// Opens /dev/null onto `fd` if it is closed. Returns whether it was.
bool fillIfClosed(int fd)
{
    // fstat rather than fcntl: the library calls it already, so asking
    // costs no new binding at every start.
    struct stat st;
    if (fstat(fd, &st) == 0 || errno != EBADF)
        return false;
    // open takes the lowest free number: a lower one closed too has
    // been filled already, so this one is next.
    Fd opened{open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY)};
    if (opened.fd == fd)
        (void)opened.release();   // in its place, to stay open
    else if (opened.fd >= 0)
        dup2(opened.fd, fd);   // only when something else took `fd` meanwhile; nothing can
    return true;
}

}

CallGuard::CallGuard()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fillIfClosed(fd) && fd == STDOUT_FILENO)
            outputClosed = true;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    restore = sigaction(SIGXFSZ, &ignore, &fileSize) == 0;
}

CallGuard::~CallGuard()
{
    if (restore)
        (void)sigaction(SIGXFSZ, &fileSize, nullptr);   // the caller's own, as it was
}

int checkOutput(const char *already)
{
    const char *cause = nullptr;
    if (outputClosed)
        cause = "it was closed";
    else if (std::fflush(stdout) != 0)
        cause = std::strerror(errno);
    else if (std::ferror(stdout))
        cause = "an earlier write failed";
    if (cause == nullptr)
        return 0;
    std::clearerr(stdout);
    return fail("cannot write standard output: %s%s", cause, already);
}

}
