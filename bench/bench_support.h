// What the benches share: medians, instruction counts from callgrind,
// timed runs and a records file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"

namespace pt::bench {

using Args = std::vector<std::string>;

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The instructions of `argv` run through PATH=`dir`, or -1 when callgrind
// gives no count.
inline long long instructions(const std::string &dir, const Args &argv, Args env)
{
    Args command{VALGRIND, "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    command.insert(command.end(), argv.begin(), argv.end());
    env.push_back("PATH=" + dir);
    const pt::test::Outcome outcome = pt::test::runProgram(VALGRIND, command, env);
    const size_t at = outcome.err.find("Collected : ");
    return at == std::string::npos ? -1 : std::atoll(outcome.err.c_str() + at + 12);
}


struct Timed {
    double seconds;
    long peakKb;
};

// One run of `argv` from `path` with its output discarded: wall time and
// peak RSS. A run that fails ends the bench.
inline Timed timedRun(const std::string &path, const Args &argv, const Args &env)
{
    const auto start = std::chrono::steady_clock::now();
    const int pid = pt::test::startProgram(path, argv, env);
    struct rusage usage {};
    int status = 0;
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status)
        || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench: %s failed\n", argv[0].c_str());
        std::exit(2);
    }
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            usage.ru_maxrss};
}

// `count` records of 1 to 5 ms over ten names, in one buffered write.
inline void writeRecords(const std::string &state, long count)
{
    const std::string path = state + "/records";
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr) {
        std::perror(path.c_str());
        std::exit(2);
    }
    for (long i = 0; i < count; ++i)
        std::fprintf(file, "trace%ld %ld 1767052800000000000\n", i % 10 + 1,
                     1000000 + (i * 7919) % 4000000);
    if (std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    chmod(path.c_str(), 0600);
}


// pt runs its commands for root only: run by another user, a bench ends
// at once with CTest's SKIP_RETURN_CODE.
inline void skipUnlessRoot()
{
    if (getuid() != 0) {
        std::printf("skipped: this benchmark needs root, since pt runs its commands for root only\n");
        std::exit(77);
    }
}

// A scratch tree for one run: `bin` for the command links, `state` for
// PT_STATE_DIR.
struct Scratch {
    std::string root, bin, state;
};

inline Scratch makeScratch()
{
    Scratch s;
    s.root = pt::test::makeTempDir();
    s.bin = s.root + "/bin";
    s.state = s.root + "/state";
    mkdir(s.bin.c_str(), 0755);
    mkdir(s.state.c_str(), 0700);
    return s;
}

}
