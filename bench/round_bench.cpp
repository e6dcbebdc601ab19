// The null round: the time that the stand-in records for
// `fpBTrace 9; fpETrace 9` run from a shell, against a floor pair of
// plain-C programs, linked as pt is, that read the clock at the same
// points. Both are run interleaved; the figures are medians.
//
//   round_bench [--runs N]      N at least 51 for a figure; default 101
//
// It gives figures, not a verdict: wall time depends on the machine.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "child.h"
#include "credentials.h"

namespace {

using namespace pt::test;
using namespace pt::bench;

// The milliseconds in "Measurement 9: <ms> ms", or -1.
double recorded(const Outcome &outcome)
{
    double ms = -1;
    if (outcome.status != 0 || std::sscanf(outcome.out.c_str(), "Measurement 9: %lf ms", &ms) != 1)
        return -1;
    return ms;
}

}

int main(int argc, char **argv)
{
    int runs = 101;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
            return 2;
        }
    }
    skipUnlessRoot();

    // The commands under their own names, found through PATH as a shell
    // finds them; the floor writes its start beside them.
    const std::string root = makeTempDir();
    const std::string bin = root + "/bin";
    const std::string state = root + "/state";
    mkdir(bin.c_str(), 0755);
    mkdir(state.c_str(), 0700);
    for (const char *command : {"fpBTrace", "fpETrace"})
        linkOrExit(PT_BINARY, bin + "/" + command);
    linkOrExit(ROUND_BEGIN, bin + "/round_begin");
    linkOrExit(ROUND_END, bin + "/round_end");
    const std::vector<std::string> env{"PATH=" + bin + ":/usr/bin:/bin",
                                       "LD_LIBRARY_PATH=" STANDIN_DIR, "PT_STATE_DIR=" + state};
    const auto round = [&](const char *script) {
        return recorded(runProgram("/bin/sh", {"sh", "-c", script}, env,
                                   [&] { return chdir(root.c_str()); }));
    };

    std::vector<double> pt, floor;
    for (int i = 0; i < runs; ++i) {
        pt.push_back(round("fpBTrace 9; fpETrace 9"));
        floor.push_back(round("round_begin; round_end"));
        if (pt.back() < 0 || floor.back() < 0) {
            std::fprintf(stderr, "%s: a round did not record (run %d)\n", argv[0], i);
            removeTree(root);
            return 1;
        }
    }
    removeTree(root);

    const double ptMs = median(pt);
    const double floorMs = median(floor);
    std::printf("Null round from a shell, median of %d interleaved runs\n", runs);
    std::printf("%-28s %12s\n", "round", "recorded ms");
    std::printf("%-28s %12.3f\n", "fpBTrace 9; fpETrace 9", ptMs);
    std::printf("%-28s %12.3f\n", "floor pair", floorMs);
    std::printf("ratio %.3f (target 1.10)\n", ptMs / floorMs);
    return 0;
}
