// Many writers at once, killed at random points: every printed record
// is there, nothing is recorded that was neither printed nor killed, and
// no begin is recorded twice, however the retry that follows a kill
// falls. The verdicts are counts, never times.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "standin_fixture.h"

namespace {

using namespace pt::test;

#ifdef PT_SANITIZED
constexpr int kRounds = 40;   // each exec is several times slower
#else
constexpr int kRounds = 200;
#endif
constexpr int kWriters = 64;

long long wallNow()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// What one run of a command came to.
struct Spawned {
    bool killed = false;   // ended by the kill sent to it
    std::string out;
};

// Runs `argv` with stdout in a memory file; when `killAfterUs` is not
// negative, sends SIGKILL that many microseconds after the start.
Spawned spawnRun(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 int killAfterUs)
{
    const int out = memfd_create("stdout", 0);
    const pid_t pid = startProgram(PT_BINARY, argv, env, out);
    Spawned run;
    if (pid > 0) {
        if (killAfterUs >= 0) {
            usleep(static_cast<useconds_t>(killAfterUs));
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    char buffer[256];
    lseek(out, 0, SEEK_SET);
    for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;)
        run.out.append(buffer, static_cast<size_t>(n));
    close(out);
    return run;
}

class Concurrency : public StandInFixture {};

TEST_F(Concurrency, KilledWritersRecordEachBeginAtMostOnce)
{
    ok({"fpShowLog"});   // creates the directory
    const std::vector<std::string> environment = env();
    std::vector<pid_t> writers;
    std::fflush(nullptr);
    for (int trace = 1; trace <= kWriters; ++trace) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid != 0) {
            writers.push_back(pid);
            continue;
        }
        // Writer `trace`: rounds of its own trace; one end in five is
        // killed a random while after it starts, one begin in ten, and
        // the end is tried again after a kill, as a script would.
        std::mt19937 random(static_cast<unsigned>(trace));
        const std::string value = std::to_string(trace);
        const std::string said = "Measurement " + value + ": ";
        int printed = 0, killed = 0;
        std::ostringstream report;
        for (int round = 0; round < kRounds; ++round) {
            report << ' ' << wallNow();
            spawnRun({"fpBTrace", value}, environment, random() % 10 == 0 ? random() % 3000 : -1);
            const Spawned ended = spawnRun({"fpETrace", value}, environment,
                                       random() % 5 == 0 ? static_cast<int>(random() % 3000) : -1);
            printed += ended.out.starts_with(said);
            if (ended.killed) {
                ++killed;
                printed += spawnRun({"fpETrace", value}, environment, -1).out.starts_with(said);
            }
        }
        std::ofstream(dir_ + "/writer" + value) << printed << ' ' << killed << report.str() << '\n';
        _exit(0);
    }
    for (pid_t pid : writers) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    // Each record's end time falls after the start of the round it
    // belongs to and before the next round's.
    // A writer killed inside an append that crosses a page boundary can
    // leave part of its line; the next append closes it with CAN, and
    // readers skip it. Only a killed writer's record may go that way.
    std::map<int, std::vector<long long>> ends;
    std::istringstream records(readFile(state_ + "/records"));
    int torn = 0;
    for (std::string line; std::getline(records, line);) {
        if (line.find('\x18') != std::string::npos) {
            ++torn;
            continue;
        }
        std::istringstream fields(line);
        std::string name;
        long long elapsed = 0, endWall = 0;
        fields >> name >> elapsed >> endWall;
        ASSERT_TRUE(name.starts_with("trace")) << line;
        ends[std::stoi(name.substr(5))].push_back(endWall);
    }
    int killedInAll = 0;
    for (int trace = 1; trace <= kWriters; ++trace) {
        std::istringstream report(readFile(dir_ + "/writer" + std::to_string(trace)));
        int printed = -1, killed = -1;
        report >> printed >> killed;
        std::vector<long long> begins;
        for (long long begin; report >> begin;)
            begins.push_back(begin);
        ASSERT_EQ(begins.size(), static_cast<size_t>(kRounds)) << trace;
        killedInAll += killed;
        const std::vector<long long> &recorded = ends[trace];
        EXPECT_LE(static_cast<size_t>(printed), recorded.size()) << "trace " << trace << ": lost";
        EXPECT_LE(recorded.size(), static_cast<size_t>(printed + killed))
            << "trace " << trace << ": recorded what was neither printed nor killed";
        std::map<size_t, int> perBegin;
        for (long long end : recorded) {
            const size_t round = static_cast<size_t>(
                std::upper_bound(begins.begin(), begins.end(), end) - begins.begin());
            ASSERT_GT(round, 0u) << "trace " << trace << ": a record before the first begin";
            EXPECT_EQ(++perBegin[round - 1], 1) << "trace " << trace << ", round " << round - 1
                                               << ": one begin recorded twice";
        }
    }
    EXPECT_GT(killedInAll, 0) << "no end was killed: the test tried nothing";
    EXPECT_LE(torn, killedInAll) << "a torn record no kill explains";
    const Outcome shown = pt({"fpShowPerformance"});
    EXPECT_EQ(shown.status, 0);
}

}
