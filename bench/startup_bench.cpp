// Start-up cost of pt against a plain-C front end. Instruction counts
// come from callgrind and are repeatable; wall times are medians and are
// not. The stand-in's cost as its records grow is stats_bench's.
//
//   startup_bench [--check] [--runs N]
//
// --check fails when a run of pt costs more instructions than the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "child.h"
#include "credentials.h"

namespace {

using namespace pt::test;
using namespace pt::bench;

// pt may cost no more than the floor: 1.00 to the bar's two decimals.
constexpr double kStartUpBar = 1.00;

struct Case {
    const char *name;
    Args argv;
};

const std::vector<Case> kCases{
    {"listing", {"pt"}},
    {"no argument", {"fpShowLog"}},
    {"fpBTrace 5", {"fpBTrace", "5"}},
    {"refused argument", {"fpBTrace", "500"}},
};

// A directory of links named as the commands, so that a PATH lookup
// gives each binary a bare argv[0], as a shell does.
std::string linkDir(const std::string &root, const char *name, const char *binary)
{
    const std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0755);
    for (const char *command : {"pt", "fpShowLog", "fpBTrace", "fpETrace", "fpShowPerformance"})
        linkOrExit(binary, dir + "/" + command);
    return dir;
}

// A count, or the end of the run: a bar needs both of its figures.
long long instructionsOrExit(const std::string &dir, const Args &argv, const Args &env)
{
    const long long n = instructions(dir, argv, env);
    if (n < 0) {
        std::fprintf(stderr, "callgrind gave no count for %s\n", argv[0].c_str());
        std::exit(2);
    }
    return n;
}

double seconds(const std::string &dir, const Args &argv, const Args &env)
{
    const auto start = std::chrono::steady_clock::now();
    const int pid = startProgram(dir + "/" + argv[0], argv, env);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

int main(int argc, char **argv)
{
    bool check = false;
    int runs = 201;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--check] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    skipUnlessRoot();

    const std::string root = makeTempDir();
    const std::string ptDir = linkDir(root, "pt", PT_BINARY);
    const std::string floorDir = linkDir(root, "floor", FLOOR_BINARY);
    // A state directory of its own too: should the run path ever load the
    // stand-in instead, it must not write the host's.
    const Args nullLib{"LD_LIBRARY_PATH=" NULL_PERFLIB_DIR, "PT_STATE_DIR=" + root + "/state"};
    bool failed = false;

    std::printf("Start-up: pt against the plain-C floor, both with a library that does nothing\n");
    std::printf("%-18s %12s %12s %7s   %10s %10s %7s\n", "case", "pt instr", "floor instr",
                "ratio", "pt us", "floor us", "ratio");
    double worst = 0;
    for (const Case &c : kCases) {
        const long long ptCount = instructionsOrExit(ptDir, c.argv, nullLib);
        const long long floorCount = instructionsOrExit(floorDir, c.argv, nullLib);
        std::vector<double> ptTimes, floorTimes;
        for (int i = 0; i < runs; ++i) {
            ptTimes.push_back(seconds(ptDir, c.argv, nullLib));
            floorTimes.push_back(seconds(floorDir, c.argv, nullLib));
        }
        const double ratio = static_cast<double>(ptCount) / floorCount;
        const double ptWall = median(ptTimes) * 1e6;
        const double floorWall = median(floorTimes) * 1e6;
        worst = std::max(worst, ratio);
        std::printf("%-18s %12lld %12lld %7.4f   %10.1f %10.1f %7.3f\n", c.name, ptCount,
                    floorCount, ratio, ptWall, floorWall, ptWall / floorWall);
    }
    std::printf("worst instruction ratio: %.4f (at most %.2f)\n\n", worst, kStartUpBar);
    if (worst > kStartUpBar)
        failed = true;

    removeTree(root);
    if (check && failed) {
        std::printf("FAILED: start-up regressed\n");
        return 1;
    }
    return 0;
}
