// The progress line as a real pseudo-terminal receives it: drawn and
// erased in the foreground; nothing on a file, in the background, or on
// a terminal stopped as Ctrl-S stops it, where no draw waits.
#include "progress.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "child.h"
#include "base/text.h"

namespace {

using namespace pt::perflib;
using namespace pt::test;

enum class Where { foreground, file, background, stopped };

// What the terminal's other side has received, without waiting.
std::string received(int master)
{
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

// Draws a third of 3 MiB two seconds into the work, then erases it, with
// stderr where `where` says; prints what the terminal received.
int drawOnce(Where where)
{
    alarm(10);   // a draw that waits is killed, not waited for
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || setsid() < 0)
        return 2;
    const int slave = open(ptsname(master), O_RDWR);   // the session's terminal
    struct winsize size {};
    size.ws_col = 80;
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || ioctl(slave, TIOCSWINSZ, &size) != 0)
        return 2;
    const int err = where == Where::file ? open("/dev/null", O_WRONLY) : slave;
    if (dup2(err, STDERR_FILENO) < 0)
        return 2;
    if (where == Where::stopped && tcflow(slave, TCOOFF) != 0)
        return 2;
    // A child in a process group of its own, not the terminal's foreground.
    if (where == Where::background) {
        const pid_t child = fork();
        if (child != 0) {
            int status = 0;
            waitpid(child, &status, 0);
            std::printf("%s", received(master).c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
        }
        if (setpgid(0, 0) != 0)
            _exit(2);
    }
    const std::uint64_t at = now(CLOCK_MONOTONIC);
    Progress progress;
    startProgress(progress, "records", Counted::bytes, 3u << 20, at - 2000000000u);
    if (progressDue(progress, at))
        drawProgress(progress, 1u << 20, at);
    const std::string drawn = received(master);
    endProgress(progress);
    if (where == Where::stopped)
        (void)tcflow(slave, TCOON);
    std::printf("%s|%s", drawn.c_str(), received(master).c_str());
    if (where == Where::background) {
        std::fflush(stdout);
        _exit(0);
    }
    return 0;
}

TEST(Progress, OnlyTheForegroundTerminalGetsTheLine)
{
    const std::string line = "\rrecords: 1.0 of 3.0 MiB, 33%, 4 s left";
    const std::string erased = "\r" + std::string(line.size() - 1, ' ') + "\r";
    const struct {
        Where where;
        std::string seen;   // what the terminal received: drawn | erased
    } cases[] = {
        {Where::foreground, line + "|" + erased},
        {Where::file, "|"},
        {Where::background, "|"},
        // Skipped, not waited for; nothing comes once the terminal goes on.
        {Where::stopped, "|"},
    };
    for (const auto &c : cases) {
        const Outcome outcome = runInChild([&] { return drawOnce(c.where); });
        EXPECT_EQ(outcome.status, 0) << static_cast<int>(c.where) << outcome.err;
        EXPECT_EQ(outcome.out, c.seen) << static_cast<int>(c.where);
    }
}

// Not due before a second into the work, and then not again for a tenth.
TEST(Progress, AtMostTenRedrawsASecond)
{
    const Outcome outcome = runInChild([] {
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || setsid() < 0)
            return 2;
        const int slave = open(ptsname(master), O_RDWR);
        if (slave < 0 || dup2(slave, STDERR_FILENO) < 0)
            return 2;
        Progress progress;
        startProgress(progress, "x", Counted::units, 10, 0);
        const bool early = progressDue(progress, 999999999);
        const bool due = progressDue(progress, 1000000000);
        drawProgress(progress, 5, 1000000000);
        const bool soon = progressDue(progress, 1099999999);
        const bool later = progressDue(progress, 1100000000);
        std::printf("%d%d%d%d", early, due, soon, later);
        endProgress(progress);
        return 0;
    });
    EXPECT_EQ(outcome.out, "0101");
}

}
