// What fpSample's progress line costs the time it records: `fpSample N`
// run with stderr a terminal (a pseudo-terminal whose foreground it is,
// where the line is drawn) and with stderr a file (where it is not),
// interleaved. The figures are the medians of the durations recorded.
//
//   progress_bench [--runs R] [--units N]     defaults 11 and 2000
//
// It gives figures, not a verdict: durations depend on the machine.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "child.h"
#include "credentials.h"

namespace {

using namespace pt::test;
using namespace pt::bench;

// The duration of the last record in `state`'s records, in ms; -1 for none.
double lastRecordMs(const std::string &state)
{
    const std::string text = readFile(state + "/records");
    const size_t end = text.find_last_of('\n');
    if (end == std::string::npos || end == 0)
        return -1;
    const size_t start = text.find_last_of('\n', end - 1);
    unsigned long long ns = 0;
    if (std::sscanf(text.c_str() + (start == std::string::npos ? 0 : start + 1), "sample %llu ", &ns) != 1)
        return -1;
    return static_cast<double>(ns) / 1e6;
}

// All that the terminal's other side has received so far.
size_t drain(int master)
{
    size_t total = 0;
    char buffer[4096];
    for (ssize_t got; (got = read(master, buffer, sizeof buffer)) > 0;)
        total += static_cast<size_t>(got);
    return total;
}

}

int main(int argc, char **argv)
{
    int runs = 11;
    std::string units = "2000";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--units") == 0 && i + 1 < argc)
            units = std::to_string(std::max(1, std::atoi(argv[++i])));
        else {
            std::fprintf(stderr, "usage: %s [--runs R] [--units N]\n", argv[0]);
            return 2;
        }
    }
    if (getuid() != 0) {
        std::fprintf(stderr, "%s: pt runs its commands for root only; run this as root\n", argv[0]);
        return 77;
    }
    const std::string root = makeTempDir();
    const std::string bin = root + "/bin";
    const std::string state = root + "/state";
    const std::string errFile = root + "/stderr";
    mkdir(bin.c_str(), 0755);
    mkdir(state.c_str(), 0700);
    linkOrExit(PT_BINARY, bin + "/fpSample");
    const std::vector<std::string> env{"PATH=" + bin + ":/usr/bin:/bin",
                                       "LD_LIBRARY_PATH=" STANDIN_DIR, "PT_STATE_DIR=" + state};

    // A terminal of 80 columns, read from this side, non-blocking.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("posix_openpt");
        return 2;
    }
    const std::string slave = ptsname(master);
    struct winsize size {};
    size.ws_col = 80;
    size.ws_row = 24;
    (void)ioctl(master, TIOCSWINSZ, &size);

    // stderr the terminal, which the child's own session has for its
    // controlling terminal, with it in the foreground.
    const auto onTerminal = [&] {
        if (setsid() < 0)
            return -1;
        const int fd = open(slave.c_str(), O_RDWR);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0 || dup2(fd, STDERR_FILENO) < 0)
            return -1;
        return close(fd);
    };
    const auto onFile = [&] {
        const int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
            return -1;
        return close(fd);
    };

    std::vector<double> terminal, file;
    size_t drawn = 0;
    for (int i = 0; i < runs; ++i) {
        for (const bool tty : {true, false}) {
            const Outcome ran = runProgram(bin + "/fpSample", {"fpSample", units}, env,
                                           tty ? std::function<int()>(onTerminal)
                                               : std::function<int()>(onFile));
            const double ms = lastRecordMs(state);
            if (ran.status != 0 || ms < 0) {
                std::fprintf(stderr, "%s: a run did not record (run %d): %s\n", argv[0], i,
                             ran.err.c_str());
                removeTree(root);
                return 1;
            }
            (tty ? terminal : file).push_back(ms);
            if (tty)
                drawn += drain(master);
        }
    }
    const bool quiet = readFile(errFile).empty();
    close(master);
    removeTree(root);

    const double onTty = median(terminal);
    const double onFileMs = median(file);
    std::printf("fpSample %s, median of %d interleaved runs each\n", units.c_str(), runs);
    std::printf("%-24s %14s\n", "stderr", "recorded ms");
    std::printf("%-24s %14.3f\n", "a terminal (drawn)", onTty);
    std::printf("%-24s %14.3f\n", "a file", onFileMs);
    std::printf("ratio %.4f (target within 1%%); %zu bytes drawn on the terminal, %s in the file\n",
                onTty / onFileMs, drawn, quiet ? "none" : "SOME");
    return 0;
}
