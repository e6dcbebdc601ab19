// A show whose reader stalls (a pager left open, an undrained pipe)
// holds up no writer, and its waiting never enters a measurement.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Clock = std::chrono::steady_clock;

// Far beyond any run; reached only when something waits for the reader.
constexpr auto kPatience = std::chrono::seconds(60);

class Stall : public StandInFixture {};

constexpr unsigned long kAnyFd = ~0ul;

// Whether `pid` sits in system call `call` with `fd` as its first argument.
bool blockedIn(pid_t pid, unsigned long call, unsigned long fd = kAnyFd)
{
    unsigned long number = 0, first = 0;
    FILE *file = std::fopen(("/proc/" + std::to_string(pid) + "/syscall").c_str(), "r");
    const bool read = file != nullptr && std::fscanf(file, "%lu %lx", &number, &first) == 2;
    if (file != nullptr)
        std::fclose(file);
    return read && number == call && (fd == kAnyFd || first == fd);
}

bool blockedWriting(pid_t pid)
{
    return blockedIn(pid, SYS_write, STDOUT_FILENO);
}

// Waits, within kPatience, until `pid` blocks in a write to its standard
// output or ends (its status then in `status`); true if it blocked.
bool stallsWriting(pid_t pid, int &status)
{
    const auto giveUp = Clock::now() + kPatience;
    while (!blockedWriting(pid) && waitpid(pid, &status, WNOHANG) == 0 && Clock::now() < giveUp)
        usleep(1000);
    return blockedWriting(pid);
}

// Reads the pipe end `fd` to its end and closes it.
void drain(int fd)
{
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
}

// Waits for `pid` until `deadline`; true if it exited in time.
bool exitsBy(pid_t pid, Clock::time_point deadline, int &status)
{
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline)
            return false;
        usleep(1000);
    }
    return true;
}

std::string fixture(const char *format, int count)
{
    std::string text;
    char line[128];
    for (int i = 0; i < count; ++i) {
        std::snprintf(line, sizeof line, format, i % 128 + 1, i + 1);
        text += line;
    }
    return text;
}

// A pipe that is full already: the first write to it blocks. Returns
// its ends in `ends`; 0 or -1.
int fullPipe(int (&ends)[2])
{
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::string page(4096, '.');
    while (write(ends[1], page.data(), page.size()) > 0) {
    }
    return fcntl(ends[1], F_SETFL, 0);
}

TEST_F(Stall, AStalledShowHoldsUpNoMeasurement)
{
    const struct {
        const char *show;
        const char *file;
        std::string content;
    } cases[] = {
        {"fpShowLog", "perf.log", fixture("2026-01-01T00:00:00.000Z fpBTrace %d started %d\n", 2000)},
        {"fpShowSymbols", "symbols", fixture("%x 4 function%d\n", 2000)},
        {"fpShowPerformance", "records", fixture("trace%d %d 1\n", 2000) + "sample 5 1\n"},
    };
    for (const auto &c : cases) {
        removeTree(state_);
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
        ASSERT_EQ(writeFile(state_ + "/" + c.file, c.content), 0);

        // A pipe that is full before the show starts: its first write blocks.
        int ends[2];
        ASSERT_EQ(fullPipe(ends), 0);
        const pid_t show = startProgram(PT_BINARY, {c.show}, env(), ends[1]);
        close(ends[1]);
        ASSERT_GT(show, 0);
        int status = 0;
        ASSERT_TRUE(stallsWriting(show, status)) << c.show << " never stalled";

        // A whole measurement while the show is stalled.
        const auto stalled = Clock::now();
        const std::vector<std::string> environment = env();
        std::fflush(nullptr);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            const Outcome begun = runProgram(PT_BINARY, {"fpBTrace", "7"}, environment);
            const Outcome ended = runProgram(PT_BINARY, {"fpETrace", "7"}, environment);
            _exit(begun.status == 0 && ended.status == 0 && ended.out.starts_with("Measurement 7: ")
                      ? 0 : 1);
        }
        const bool inTime = exitsBy(writer, stalled + kPatience, status);
        const auto held = Clock::now() - stalled;
        EXPECT_TRUE(inTime) << "the measurement waited for the stalled " << c.show;
        EXPECT_TRUE(blockedWriting(show)) << c.show << " got going before the measurement ended";

        // Drain, so that the show ends whatever happened.
        drain(ends[0]);
        int shown = 0;
        waitpid(show, &shown, 0);
        EXPECT_TRUE(WIFEXITED(shown) && WEXITSTATUS(shown) == 0) << c.show;
        if (!inTime)
            waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.show;

        // The measurement ran inside the stall, so it is shorter.
        const std::string records = readFile(state_ + "/records");
        const size_t from = std::string(c.file) == "records" ? c.content.size() : 0;
        const size_t at = records.find("trace7 ", from);
        ASSERT_NE(at, std::string::npos) << c.show << ":\n" << records;
        const long long recorded = std::stoll(records.substr(at + 7));
        EXPECT_LT(recorded, std::chrono::duration_cast<std::chrono::nanoseconds>(held).count())
            << c.show;
    }
}

// A call that changes the state prints once it has let the lock go: a
// stalled standard output holds no lock, checked with the lock taken
// here while the call is seen blocked in its write.
TEST_F(Stall, AStalledChangeHoldsNoLock)
{
    const std::vector<std::vector<std::string>> commands{
        {"fpETrace", "5"}, {"fpSample", "1"}, {"fpEnterSymbols"}, {"fpPurgeSymbols"},
        {"fpPurgePerformance"}, {"fpDestroy"}, {"fpDestroyPLog"}};
    for (const auto &command : commands) {
        removeTree(state_);
        ok({"fpBTrace", "5"});
        ok({"fpEnterSymbols"});
        int ends[2];
        ASSERT_EQ(fullPipe(ends), 0);
        const pid_t changer = startProgram(PT_BINARY, command, env(), ends[1]);
        close(ends[1]);
        ASSERT_GT(changer, 0);
        int status = 0;
        EXPECT_TRUE(stallsWriting(changer, status)) << command[0] << " never stalled";

        const int dir = open(state_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        EXPECT_EQ(flock(dir, LOCK_EX | LOCK_NB), 0) << command[0] << " printed holding the lock";
        flock(dir, LOCK_UN);
        close(dir);

        drain(ends[0]);
        waitpid(changer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command[0];
        if (command[0] != "fpDestroyPLog") {
            EXPECT_TRUE(contains(readFile(state_ + "/perf.log"), " " + command[0] + " "))
                << command[0] << " was not logged once it had printed";
        }
    }
}

// The last trace7 record's elapsed nanoseconds, or -1.
long long lastTrace7(const std::string &records)
{
    const size_t at = records.rfind("trace7 ");
    return at == std::string::npos ? -1 : std::stoll(records.substr(at + 7));
}

long long ns(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

// Each end of a measurement that has to wait for the lock waits outside
// it: fpBTrace reads its clock once it holds the lock, fpETrace before.
TEST_F(Stall, WaitingForTheLockIsNotMeasured)
{
    ok({"fpShowLog"});   // creates the directory
    const int dir = open(state_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const std::vector<std::string> environment = env();

    // Runs `argv` while the lock is held here, and lets it go some time
    // after the command is seen waiting for it. Returns when it did.
    const auto behindTheLock = [&](const std::vector<std::string> &argv, Clock::time_point &seen,
                                   Clock::time_point &released) {
        ASSERT_EQ(flock(dir, LOCK_EX), 0);
        const int pid = startProgram(PT_BINARY, argv, environment);
        ASSERT_GT(pid, 0);
        const auto giveUp = Clock::now() + kPatience;
        while (!blockedIn(pid, SYS_flock) && Clock::now() < giveUp)
            usleep(1000);
        seen = Clock::now();
        usleep(100000);
        released = Clock::now();
        flock(dir, LOCK_UN);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0];
    };

    Clock::time_point seen, released;
    const auto begun = Clock::now();
    ok({"fpBTrace", "7"});
    behindTheLock({"fpETrace", "7"}, seen, released);
    const long long ended = lastTrace7(readFile(state_ + "/records"));
    ASSERT_GE(ended, 0);
    EXPECT_LT(ended, ns(seen - begun)) << "fpETrace timed its wait for the lock";

    behindTheLock({"fpBTrace", "7"}, seen, released);
    const std::string out = ok({"fpETrace", "7"});
    const auto end = Clock::now();
    const long long begunLate = lastTrace7(readFile(state_ + "/records"));
    ASSERT_GE(begunLate, 0) << out;
    EXPECT_LT(begunLate, ns(end - released)) << "fpBTrace timed its wait for the lock";
    close(dir);
}

// fpBTrace opens the log before it waits for the lock, and logs under
// it: a log removed or replaced while it waits still gets the line, in
// the file of that name.
TEST_F(Stall, ALogChangedWhileAStartWaitsGetsItsLine)
{
    const struct {
        const char *what;
        const char *change;   // a shell command run in the state directory
    } cases[] = {
        {"removed", "rm perf.log"},
        {"replaced", "printf '2026-01-01T00:00:00.000Z fpShowLog - shown\\n' > new"
                     " && chmod 600 new && mv new perf.log"},
    };
    for (const auto &c : cases) {
        removeTree(state_);
        ok({"fpShowLog"});   // creates the directory and the log
        const int dir = open(state_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(dir, 0);
        ASSERT_EQ(flock(dir, LOCK_EX), 0);
        const int pid = startProgram(PT_BINARY, {"fpBTrace", "7"}, env());
        ASSERT_GT(pid, 0);
        const auto giveUp = Clock::now() + kPatience;
        while (!blockedIn(pid, SYS_flock) && Clock::now() < giveUp)
            usleep(1000);
        const std::string change = "cd '" + state_ + "' && " + c.change;
        EXPECT_EQ(std::system(change.c_str()), 0) << c.what;
        flock(dir, LOCK_UN);
        close(dir);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
        const std::string log = readFile(state_ + "/perf.log");
        EXPECT_TRUE(log.ends_with(" fpBTrace 7 started\n")) << c.what << ": " << log;
    }
}

// A writer stopped inside its locked section (here the test, holding
// the state directory's lock) stalls no show: each prints all it has and
// appends its log line without the lock.
TEST_F(Stall, AHeldLockStallsNoShow)
{
    ok({"fpBTrace", "7"});
    ok({"fpETrace", "7"});
    const int dir = open(state_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(flock(dir, LOCK_EX), 0);
    for (const char *show : {"fpShowPerformance", "fpShowLog", "fpShowSymbols"}) {
        // Far beyond any run: the alarm ends only a show that waits.
        const Outcome shown = pt({show}, [] {
            alarm(60);   // kept across the exec
            return 0;
        });
        EXPECT_NE(shown.status, 128 + SIGALRM) << show << " waited for the lock";
        EXPECT_EQ(shown.status, 0) << show;
        EXPECT_EQ(shown.err, "") << show;
        EXPECT_NE(shown.out, "") << show;
    }
    const std::string log = readFile(state_ + "/perf.log");
    flock(dir, LOCK_UN);
    close(dir);
    EXPECT_EQ(lines(log), 5u) << log;
    EXPECT_TRUE(contains(log, " fpShowPerformance - shown\n")) << log;
    EXPECT_TRUE(log.ends_with(" fpShowSymbols - shown\n")) << log;
}

}
