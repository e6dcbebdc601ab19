#include "progress.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "text.h"

namespace pt::perflib {
namespace {

constexpr std::uint64_t kFirstAfter = 1000000000;   // about a second into the work
constexpr std::uint64_t kEvery = 100000000;         // ten redraws a second at most
constexpr int kEraseWaitMs = 250;
constexpr size_t kLine = 160;

// Stderr's terminal opened a second time, non-blocking: the flag is this
// descriptor's own, so the shell and every other process writing to the
// terminal keep theirs. O_NOCTTY: it never becomes a controlling terminal.
int openTerminal()
{
    char path[PATH_MAX];
    struct stat err {}, opened {};
    if (ttyname_r(STDERR_FILENO, path, sizeof path) != 0 || fstat(STDERR_FILENO, &err) != 0)
        return -1;
    const int fd = open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The same terminal, not one that took its name since.
    if (fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != err.st_rdev) {
        (void)close(fd);
        return -1;
    }
    return fd;
}

// In the terminal's foreground, where a write neither stops the process
// with SIGTTOU nor mixes into what the shell shows.
bool foreground(int fd)
{
    const pid_t group = tcgetpgrp(fd);
    return group > 0 && group == getpgrp();
}

// One non-blocking write, SIGTTOU held back for it: if the process went
// to the background after foreground() looked, the line may land, but
// the process is never stopped. Returns the bytes written, or -1.
ssize_t writeOnce(int fd, const char *text, size_t size)
{
    sigset_t ttou, was;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    const bool held = pthread_sigmask(SIG_BLOCK, &ttou, &was) == 0;
    const ssize_t wrote = write(fd, text, size);
    const int error = errno;
    if (held)
        (void)pthread_sigmask(SIG_SETMASK, &was, nullptr);
    errno = error;
    return wrote;
}

void appendLeft(Text &text, std::uint64_t seconds)
{
    if (seconds < 60)
        append(text, "%llu s left", static_cast<unsigned long long>(seconds));
    else if (seconds < 3600)
        append(text, "%llu min %02llu s left", static_cast<unsigned long long>(seconds / 60),
               static_cast<unsigned long long>(seconds % 60));
    else
        append(text, "%llu h %02llu min left", static_cast<unsigned long long>(seconds / 3600),
               static_cast<unsigned long long>(seconds / 60 % 60));
}

// Bytes in the total's unit, one decimal: "12.5 of 1024.0 MiB".
void appendBytes(Text &text, std::uint64_t done, std::uint64_t total)
{
    const char *unit = "KiB";
    long double scale = 1024.0L;
    if (total >= (std::uint64_t{1} << 30)) {
        unit = "GiB";
        scale = 1024.0L * 1024 * 1024;
    } else if (total >= (std::uint64_t{1} << 20)) {
        unit = "MiB";
        scale = 1024.0L * 1024;
    }
    append(text, "%.1Lf of %.1Lf %s", done / scale, total / scale, unit);
}

}

void startProgress(Progress &progress, const char *what, Counted counted, std::uint64_t total,
                   std::uint64_t startedNs)
{
    progress.what = what;
    progress.counted = counted;
    progress.total = total;
    progress.started = startedNs;
    progress.next = total > 0 && isatty(STDERR_FILENO) == 1 ? startedNs + kFirstAfter : kNever;
}

void drawProgress(Progress &progress, std::uint64_t done, std::uint64_t nowNs)
{
    progress.next = nowNs + kEvery;
    if (!progress.opened) {
        progress.opened = true;
        progress.terminal.reset(openTerminal());
    }
    const int fd = progress.terminal.fd;
    if (fd < 0) {
        progress.next = kNever;
        return;
    }
    if (!foreground(fd))
        return;
    if (done > progress.total)
        done = progress.total;
    char line[kLine];
    Text text{line, sizeof line};
    appendText(text, "\r");
    append(text, "%s: ", progress.what);
    if (progress.counted == Counted::bytes)
        appendBytes(text, done, progress.total);
    else
        append(text, "%llu of %llu units", static_cast<unsigned long long>(done),
               static_cast<unsigned long long>(progress.total));
    append(text, ", %llu%%, ", static_cast<unsigned long long>(done * 100 / progress.total));
    const std::uint64_t spent = nowNs - progress.started;
    if (done == 0)
        appendText(text, "time left unknown");
    else
        // Rounded up: "0 s left" would be read as done.
        appendLeft(text, static_cast<std::uint64_t>(ceill(static_cast<long double>(spent)
                                                          * (progress.total - done) / done / 1e9L)));
    size_t used = text.used < sizeof line ? text.used : sizeof line - 1;
    // Short of the last column, so that the line never wraps and one
    // carriage return takes it back; blanks over a longer line before.
    struct winsize size {};
    const size_t columns = ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    if (columns < 2)
        return;
    if (used > columns)   // the carriage return takes no column
        used = columns;
    const size_t visible = used - 1;
    while (used < sizeof line && used - 1 < progress.shown && used < columns)
        line[used++] = ' ';
    if (visible > progress.shown)
        progress.shown = visible;
    // A terminal that would block is left alone: the next redraw tries again.
    (void)writeOnce(fd, line, used);
}

void endProgress(Progress &progress)
{
    progress.next = kNever;
    const int fd = progress.terminal.fd;
    if (fd >= 0 && progress.shown > 0 && foreground(fd)) {
        char blank[kLine + 2];
        size_t columns = progress.shown < kLine ? progress.shown : kLine;
        // Blanks past a terminal narrowed since would wrap onto a line of
        // their own.
        struct winsize size {};
        if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && columns > size.ws_col - 1u)
            columns = size.ws_col - 1u;
        blank[0] = '\r';
        std::memset(blank + 1, ' ', columns);
        blank[columns + 1] = '\r';
        size_t left = columns + 2;
        const char *at = blank;
        // The call's own output follows; a terminal stopped for longer
        // than this keeps the line rather than the call.
        for (int tries = 0; left > 0 && tries < 2; ++tries) {
            const ssize_t wrote = writeOnce(fd, at, left);
            if (wrote > 0) {
                at += wrote;
                left -= static_cast<size_t>(wrote);
                tries = -1;
                continue;
            }
            if (wrote < 0 && errno != EAGAIN && errno != EINTR)
                break;
            pollfd ready{fd, POLLOUT, 0};
            (void)poll(&ready, 1, kEraseWaitMs);   // its outcome is the next write's
        }
    }
    progress.shown = 0;
    progress.terminal.reset();
}

}
