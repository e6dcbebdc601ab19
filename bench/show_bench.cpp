// fpShowPerformance at the speed of reading: its wall time against
// `wc -l` over the same records file, hot in the page cache, in the same
// run; once on every CPU the bench may use and once pinned to one; with
// the show's peak memory.
//
//   show_bench [--large] [--runs N]
//
// --large adds 10^7 records (a 351 MB file). The three runs of a size
// are interleaved, so that a change in the machine's load meets them
// all. Wall times are medians, given as figures only: no verdict.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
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

// Runs `run` with this process, and so its children, on one CPU only.
template <typename Run>
Timed onOneCpu(Run run)
{
    cpu_set_t all, one;
    if (sched_getaffinity(0, sizeof all, &all) != 0)
        return run();
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    // Unpinned, the run only gives the figure for all CPUs again.
    (void)sched_setaffinity(0, sizeof one, &one);
    const Timed t = run();
    (void)sched_setaffinity(0, sizeof all, &all);
    return t;
}

}

int main(int argc, char **argv)
{
    bool large = false;
    int runs = 11;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--large] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    skipUnlessRoot();

    const auto [root, bin, state] = makeScratch();
    linkOrExit(PT_BINARY, bin + "/fpShowPerformance");
    const Args env{"LD_LIBRARY_PATH=" STANDIN_DIR, "PT_STATE_DIR=" + state};
    const std::string show = bin + "/fpShowPerformance";
    const Args wc{"wc", "-l", state + "/records"};

    std::vector<long> counts{10, 10000, 1000000};
    if (large)
        counts.push_back(10000000);
    std::printf("fpShowPerformance against wc -l over the same file, median of %d runs\n", runs);
    // A record's cost: the time past that of the smallest file, which is
    // nearly all start-up.
    std::printf("%10s %9s %9s %7s %11s %7s %12s %12s\n", "records", "show ms", "wc -l ms",
                "ratio", "1 CPU ms", "ratio", "ns a record", "peak RSS KiB");
    double baseMs = 0;
    for (long count : counts) {
        writeRecords(state, count);
        timedRun(WC, wc, {});   // into the page cache
        std::vector<double> shows, wcs, ones;
        long peak = 0;
        for (int i = 0; i < runs; ++i) {
            const Timed t = timedRun(show, {"fpShowPerformance"}, env);
            shows.push_back(t.seconds);
            peak = std::max(peak, t.peakKb);
            wcs.push_back(timedRun(WC, wc, {}).seconds);
            ones.push_back(onOneCpu([&] { return timedRun(show, {"fpShowPerformance"}, env); }).seconds);
        }
        const double ms = median(shows) * 1e3;
        const double wcMs = median(wcs) * 1e3;
        const double oneMs = median(ones) * 1e3;
        char perRecord[32] = "-";
        if (count == counts.front())
            baseMs = ms;
        else
            std::snprintf(perRecord, sizeof perRecord, "%.1f",
                          (ms - baseMs) * 1e6 / static_cast<double>(count - counts.front()));
        std::printf("%10ld %9.1f %9.1f %7.2f %11.1f %7.2f %12s %12ld\n", count, ms, wcMs,
                    ms / wcMs, oneMs, oneMs / wcMs, perRecord, peak);
    }
    removeTree(root);
    return 0;
}
