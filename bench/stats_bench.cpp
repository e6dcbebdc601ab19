// The stand-in's figures as records grow: fpShowPerformance's time per
// record (past the start-up) and peak memory, and what a fpBTrace/fpETrace round costs with
// and without the Prometheus view (PT_TEXTFILE_DIR).
//
//   stats_bench [--check] [--large] [--compare] [--runs N]
//
// --compare times each show a second time, interleaved, on a pseudo-
// terminal of 100 columns, where the table comes with its picture and its
// comparison (piped, the table is alone): a record's wall time with both,
// and the ratio to the time without. It also counts a record's
// instructions with the comparison (JSON, which always carries it) and
// without (the piped table), and the whole show's with 129 names of 1024
// records each, where every shift is exact: at most 3 times.
//
// --large adds 10^7 records (a 330 MB file). --check fails when a round
// with a million records costs more than 10% over one with ten, in
// instructions (callgrind), with or without the view, or, with --compare,
// when a record costs more than 10% over its cost without the comparison;
// wall times are medians, given as figures only.
//
// The records are spread over the same ten names at every count, so that
// the rounds compare records, not names: with the view a round rewrites
// pt.prom, whose size follows the names (at most 129), never the records.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

constexpr double kFlat = 1.10;
// The show with its comparison against the show without it.
constexpr double kDearest = 3.0;

// 1024 records of each of the 129 names, spread over milliseconds.
void writeNamesOfKeptValues(const std::string &state)
{
    const std::string path = state + "/records";
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(2);
    }
    for (long i = 0; i < 129 * 1024; ++i) {
        const long slot = i % 129;
        const long ns = 1000000 + (i * 7919) % 4000000 + slot * 1000;
        if (slot == 0)
            std::fprintf(file, "sample %ld 1767052800000000000\n", ns);
        else
            std::fprintf(file, "trace%ld %ld 1767052800000000000\n", slot, ns);
    }
    if (std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
}

// One run of a command in `bin`.
Timed timed(const std::string &bin, const Args &argv, const Args &env)
{
    return timedRun(bin + "/" + argv[0], argv, env);
}

// The same on a pseudo-terminal of 100 columns, its output drained as it
// comes.
Timed timedOnTerminal(const std::string &bin, const Args &argv, const Args &env)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    struct winsize size {};
    size.ws_col = 100;
    size.ws_row = 50;
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0
        || ioctl(master, TIOCSWINSZ, &size) != 0) {
        std::perror("stats_bench: pseudo-terminal");
        std::exit(2);
    }
    std::vector<char *> args, envp;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, ptsname(master), O_WRONLY | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const std::string path = bin + "/" + argv[0];
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Read until the last writer is gone (EIO), so that the show never
    // waits on a full terminal.
    char buffer[4096];
    while (spawned == 0 && read(master, buffer, sizeof buffer) > 0) {
    }
    struct rusage usage {};
    int status = 0;
    if (spawned != 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "stats_bench: %s on a terminal failed\n", argv[0].c_str());
        std::exit(2);
    }
    close(master);
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            usage.ru_maxrss};
}

}

int main(int argc, char **argv)
{
    bool check = false;
    bool large = false;
    bool compare = false;
    int runs = 11;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (std::strcmp(argv[i], "--large") == 0)
            large = true;
        else if (std::strcmp(argv[i], "--compare") == 0)
            compare = true;
        else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--check] [--large] [--compare] [--runs N]\n", argv[0]);
            return 2;
        }
    }
    skipUnlessRoot();

    const auto [root, bin, state] = makeScratch();
    const std::string textfiles = root + "/textfiles";
    mkdir(textfiles.c_str(), 0755);
    for (const char *command : {"fpBTrace", "fpETrace", "fpShowPerformance"})
        linkOrExit(PT_BINARY, bin + "/" + command);
    const Args plain{"LD_LIBRARY_PATH=" STANDIN_DIR, "PT_STATE_DIR=" + state};
    Args viewed = plain;
    viewed.push_back("PT_TEXTFILE_DIR=" + textfiles);

    std::vector<long> counts{10, 10000, 1000000};
    if (large)
        counts.push_back(10000000);
    std::printf("fpShowPerformance, median of %d runs\n", runs);
    // A record's cost: the time past that of the smallest file, which is
    // nearly all start-up.
    std::printf("%10s %12s %14s %14s", "records", "show ms", "us a record", "peak RSS KiB");
    if (compare)
        std::printf(" %14s %14s %8s", "terminal ms", "us a record", "ratio");
    std::printf("\n");
    double baseMs = 0;
    double baseTerminalMs = 0;
    for (long count : counts) {
        writeRecords(state, count);
        std::vector<double> times;
        std::vector<double> terminalTimes;
        long peak = 0;
        for (int i = 0; i < runs; ++i) {
            const Timed t = timed(bin, {"fpShowPerformance"}, plain);
            times.push_back(t.seconds);
            peak = std::max(peak, t.peakKb);
            if (compare)
                terminalTimes.push_back(timedOnTerminal(bin, {"fpShowPerformance"}, plain).seconds);
        }
        const double ms = median(times) * 1e3;
        const double terminalMs = compare ? median(terminalTimes) * 1e3 : 0;
        if (count == counts.front()) {
            baseMs = ms;
            baseTerminalMs = terminalMs;
            std::printf("%10ld %12.1f %14s %14ld", count, ms, "-", peak);
            if (compare)
                std::printf(" %14.1f %14s %8s", terminalMs, "-", "-");
        } else {
            const double records = static_cast<double>(count - counts.front());
            const double perRecord = (ms - baseMs) * 1e3 / records;
            std::printf("%10ld %12.1f %14.3f %14ld", count, ms, perRecord, peak);
            if (compare) {
                const double terminalPerRecord = (terminalMs - baseTerminalMs) * 1e3 / records;
                std::printf(" %14.1f %14.3f %8.3f", terminalMs, terminalPerRecord,
                            terminalPerRecord / perRecord);
            }
        }
        std::printf("\n");
    }

    bool compareFailed = false;
    if (compare) {
        // Instructions repeat exactly where wall times do not. JSON always
        // carries the comparison; the piped table never does.
        Args json = plain;
        json.push_back("PT_FORMAT=json");
        // From 20 000, past the values a name keeps: the shift on the
        // buckets costs the same at both ends, a name's, not a record's.
        std::printf("\nA record's instructions in fpShowPerformance, 20 000 to 100 000 records\n");
        std::printf("%-24s %14s %14s %12s\n", "show", "20000", "100000", "a record");
        double perRecord[2] = {};
        long long whole[2] = {};
        int at = 0;
        for (const auto &[name, env] : {std::pair{"piped table", plain}, {"JSON, compared", json}}) {
            writeRecords(state, 20000);
            const long long few = instructions(bin, {"fpShowPerformance"}, env);
            writeRecords(state, 100000);
            const long long many = instructions(bin, {"fpShowPerformance"}, env);
            perRecord[at] = static_cast<double>(many - few) / (100000 - 20000);
            std::printf("%-24s %14lld %14lld %12.1f\n", name, few, many, perRecord[at++]);
        }
        const double ratio = perRecord[1] / perRecord[0];
        std::printf("with the comparison against without: %.4f (at most %.2f)\n", ratio, kFlat);
        compareFailed = !(ratio <= kFlat);

        // The comparison at its dearest: every name with all the values
        // it keeps, each shift and interval exact over 1024 x 1024 pairs.
        writeNamesOfKeptValues(state);
        at = 0;
        for (const auto &env : {plain, json})
            whole[at++] = instructions(bin, {"fpShowPerformance"}, env);
        const double dearest = static_cast<double>(whole[1]) / static_cast<double>(whole[0]);
        std::printf("129 names of 1024 records: piped table %lld, JSON, compared %lld: %.4f "
                    "(at most %.2f)\n", whole[0], whole[1], dearest, kDearest);
        compareFailed = compareFailed || !(dearest <= kDearest);
    }

    bool failed = false;
    std::printf("\nA fpBTrace 5 / fpETrace 5 round, wall time median of %d\n", runs);
    std::printf("%-16s %10s %14s %10s\n", "view", "records", "instructions", "round ms");
    for (const auto &[name, env] : {std::pair{"none", plain}, {"PT_TEXTFILE_DIR", viewed}}) {
        long long first = -1, last = -1;
        for (long count : {10L, 1000000L}) {
            writeRecords(state, count);
            // The first round with the view builds its totals from the
            // records, once; the rounds measured come after it.
            timed(bin, {"fpBTrace", "5"}, env);
            timed(bin, {"fpETrace", "5"}, env);
            std::vector<double> times;
            for (int i = 0; i < runs; ++i)
                times.push_back(timed(bin, {"fpBTrace", "5"}, env).seconds
                                + timed(bin, {"fpETrace", "5"}, env).seconds);
            const long long begin = instructions(bin, {"fpBTrace", "5"}, env);
            const long long end = instructions(bin, {"fpETrace", "5"}, env);
            const long long counted = begin < 0 || end < 0 ? -1 : begin + end;
            std::printf("%-16s %10ld %14lld %10.2f\n", name, count, counted, median(times) * 1e3);
            (count == 10 ? first : last) = counted;
        }
        if (first > 0 && last > 0) {
            const double growth = static_cast<double>(last) / static_cast<double>(first);
            std::printf("%-16s 1 000 000 records against 10: %.4f (flat: at most %.2f)\n", name,
                        growth, kFlat);
            failed = failed || growth > kFlat;
        } else {
            std::printf("%-16s no instruction counts from callgrind\n", name);
        }
    }
    removeTree(root);
    if (check && failed) {
        std::printf("FAILED: a round grows with the records\n");
        return 1;
    }
    if (check && compareFailed) {
        std::printf("FAILED: the comparison costs more than %.0f%% a record\n", (kFlat - 1) * 100);
        return 1;
    }
    return 0;
}
