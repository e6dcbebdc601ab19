// An end between its two steps: it has closed its measurement and let
// the lock go, and others (the real pt, as separate processes) change
// the state before it takes the lock again to append its record. The
// end is held there by a seam on flock; its record append is made to
// fail, as a disk's EIO would, by a seam on writev.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "perflib.h"

extern "C" {
int __real_flock(int fd, int operation);
ssize_t __real_writev(int fd, const struct iovec *parts, int count);
ssize_t __real_pread(int fd, void *buffer, size_t size, off_t offset);
}

namespace {

using namespace pt::test;

using Command = std::vector<std::string>;

// Live only in the child that runs the end.
struct Held {
    std::vector<Command> meanwhile;   // run by the others at the second lock
    std::vector<std::string> env;
    bool failRecord = false;          // the record's append then fails
    bool failGeneration = false;      // or the generation's read does
    int locks = 0;
    bool ran = false;
    std::string others;               // what the others printed
    std::string openClosed;           // the open table as the end's close left it
    std::string openAfter;            // and as the others left it
    std::string state;
} held;

std::string nameOf(int fd)
{
    char path[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    const std::string full = n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
    return full.substr(full.rfind('/') + 1);
}

void runMeanwhile()
{
    held.ran = true;
    const std::string open = held.state + "/open";
    held.openClosed = readFile(open);
    for (const Command &command : held.meanwhile) {
        // Changes by hand, which no call of pt makes.
        if (command[0] == "truncate" && truncate(open.c_str(), 0) == 0)
            continue;
        if (command[0] == "link" && link(open.c_str(), (open + ".link").c_str()) == 0)
            continue;
        if (command[0] == "unlink" && unlink((held.state + "/" + command[1]).c_str()) == 0)
            continue;
        const Outcome outcome = runProgram(PT_BINARY, command, held.env);
        held.others += command[0] + ": " + std::to_string(outcome.status) + " " + outcome.out
                       + outcome.err;
    }
    held.openAfter = readFile(held.state + "/open");
}

}

extern "C" {

int __wrap_flock(int fd, int operation)
{
    // The end's second step begins by taking the state lock again.
    if ((operation & LOCK_EX) != 0 && ++held.locks == 2)
        runMeanwhile();
    return __real_flock(fd, operation);
}

ssize_t __wrap_writev(int fd, const struct iovec *parts, int count)
{
    if (held.failRecord && held.ran && nameOf(fd) == "records") {
        errno = EIO;
        return -1;
    }
    return __real_writev(fd, parts, count);
}

ssize_t __wrap_pread(int fd, void *buffer, size_t size, off_t offset)
{
    if (held.failGeneration && held.ran && nameOf(fd) == "generation") {
        errno = EIO;
        return -1;
    }
    return __real_pread(fd, buffer, size, offset);
}

}

namespace {

// The traces the table holds open, in order: each trace's last line
// decides, a start opening it and a close ending it.
std::string openTraces(const std::string &table)
{
    std::map<int, bool> open;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        int trace = 0;
        std::string second;
        if (fields >> trace >> second)
            open[trace] = second != "closed";
    }
    std::string traces;
    for (const auto &[trace, isOpen] : open)
        if (isOpen)
            traces += (traces.empty() ? "" : " ") + std::to_string(trace);
    return traces;
}

// The names of the records, in the file's order.
std::string recordNames(const std::string &records)
{
    std::string names;
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);)
        names += (names.empty() ? "" : " ") + line.substr(0, line.find(' '));
    return names;
}

class TakeBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "pt lets only root through";
        dir_ = makeTempDir();
        state_ = dir_ + "/state";
    }
    void TearDown() override
    {
        if (!dir_.empty())
            removeTree(dir_);
    }

    std::vector<std::string> env() const
    {
        return {"PT_STATE_DIR=" + state_, "LD_LIBRARY_PATH=" PT_STANDIN_DIR};
    }

    void run(const Command &command) const
    {
        const Outcome outcome = runProgram(PT_BINARY, command, env());
        ASSERT_EQ(outcome.status, 0) << command[0] << ": " << outcome.err;
    }

    // fpETrace `trace` in a child, held between its steps while the
    // others run `meanwhile`.
    Outcome endHeld(int trace, const std::vector<Command> &meanwhile, bool failRecord,
                    bool failGeneration = false) const
    {
        return runInChild([&] {
            setenv("PT_STATE_DIR", state_.c_str(), 1);
            held = {};
            held.meanwhile = meanwhile;
            held.env = env();
            held.failRecord = failRecord;
            held.failGeneration = failGeneration;
            held.state = state_;
            const int result = fpETrace(trace);
            std::fflush(stdout);
            // For the parent: what the others saw.
            (void)writeFile(dir_ + "/others", held.others);
            (void)writeFile(dir_ + "/open.closed", held.openClosed);
            (void)writeFile(dir_ + "/open.after", held.openAfter);
            return held.ran ? (result == 0 ? 0 : 1) : 2;
        });
    }

    std::string dir_;
    std::string state_;
};

const Command kBegin1{"fpBTrace", "1"}, kBegin2{"fpBTrace", "2"}, kBegin3{"fpBTrace", "3"},
    kBegin4{"fpBTrace", "4"}, kEnd1{"fpETrace", "1"}, kEnd2{"fpETrace", "2"},
    kEnd3{"fpETrace", "3"}, kEnd4{"fpETrace", "4"}, kBegin9{"fpBTrace", "9"},
    kEnd9{"fpETrace", "9"};

const char *const kAppendFailed = "libpt: cannot append to records: Input/output error\n";
const char *const kChanged = "libpt: fpETrace: open has changed since measurement 2 was closed; "
                             "measurement 2 ended unrecorded\n";

// A record that cannot be appended takes back this end's own close and
// nothing else: the measurement is open again where the close is still
// as it was made, and where it is not (the table emptied, compacted,
// the trace begun again), the call says that it ended unrecorded and
// leaves the table as the others left it, whatever bytes lie where the
// close was.
TEST_F(TakeBack, OnlyTheEndsOwnCloseIsTakenBack)
{
    const std::string boot = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
    // Trace 1 open, and `dead` pairs of lines that no longer count.
    const auto table = [&](int dead) {
        std::string text = "1 1 1 " + boot + "\n";
        for (int i = 0; i < dead; ++i)
            text += "3 1 1 " + boot + "\n3 closed\n";
        return text;
    };
    // Enough rounds of trace 3 to compact the table again.
    std::vector<Command> rounds;
    std::string recorded;
    for (int i = 0; i < 64; ++i) {
        rounds.insert(rounds.end(), {kBegin3, kEnd3});
        recorded += i == 0 ? "trace3" : " trace3";
    }
    const struct Case {
        const char *what;
        std::string table;               // written first, if not empty
        std::vector<Command> before;     // run before the end
        std::vector<Command> meanwhile;
        std::string err;
        const char *open;                // the traces open afterwards
        std::string records;             // the records, by name
        bool alone;                      // the table as the others left it
        bool sameSize = false;           // the others refill it to the close's size
    } cases[] = {
        {"nothing meanwhile", "", {kBegin1, kBegin2}, {}, kAppendFailed, "1 2", "", false},
        {"a begin meanwhile", "", {kBegin1, kBegin2}, {kBegin3}, kAppendFailed, "1 2 3", "",
         false},
        {"emptied and refilled to the same size", "", {kBegin1, kBegin2},
         {kEnd1, kBegin3, kBegin4, kEnd4}, std::string(kAppendFailed) + kChanged, "3",
         "trace1 trace4", true, true},
        {"emptied and refilled, the number reused", "", {kBegin1, kBegin2},
         {kEnd1, kBegin2, kBegin4, kEnd2}, std::string(kAppendFailed) + kChanged, "4",
         "trace1 trace2", true, true},
        {"emptied by this end, nothing meanwhile", "", {kBegin2}, {}, kAppendFailed, "2", "",
         false},
        {"emptied by this end, then a begin", "", {kBegin2}, {kBegin3}, kAppendFailed, "2 3",
         "", false},
        {"emptied by this end, and again", "", {kBegin2}, {kBegin3, kEnd3},
         std::string(kAppendFailed) + kChanged, "", "trace3", true},
        {"compacted by this end, nothing meanwhile", table(63), {kBegin2}, {}, kAppendFailed,
         "1 2", "", false},
        {"compacted by this end, then a begin", table(63), {kBegin2}, {kBegin4}, kAppendFailed,
         "1 2 4", "", false},
        // The same bytes as this end's compaction left, in another file.
        {"compacted by this end, and again", table(63), {kBegin2}, rounds,
         std::string(kAppendFailed) + kChanged, "1", recorded, true, true},
        {"compacted meanwhile", table(62), {kBegin2}, {kBegin3, kEnd3},
         std::string(kAppendFailed) + kChanged, "1", "trace3", true},
        // By hand, so that the generation says nothing of it.
        {"emptied by hand", "", {kBegin1, kBegin2}, {{"truncate"}},
         std::string(kAppendFailed) + kChanged, "", "", true},
        {"linked by hand", "", {kBegin1, kBegin2}, {{"link"}},
         std::string(kAppendFailed) + kChanged, "1", "", true},
        // Counted afresh from none, the generation still moves on.
        {"the generation removed, then emptied and refilled", "",
         {kBegin9, kEnd9, kBegin1, kBegin2},
         {{"unlink", "generation"}, kEnd1, kBegin3, kBegin4, kEnd4},
         std::string(kAppendFailed) + kChanged, "3", "trace9 trace1 trace4", true, true},
        {"begun again meanwhile", "", {kBegin1, kBegin2}, {kBegin2},
         std::string(kAppendFailed)
             + "libpt: fpETrace: measurement 2 has been begun again since it was closed; "
               "the one closed ended unrecorded\n",
         "1 2", "", true},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        if (!c.table.empty()) {
            ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
            ASSERT_EQ(writeFile(state_ + "/open", c.table), 0);
            ASSERT_EQ(chmod((state_ + "/open").c_str(), 0600), 0);
        }
        for (const Command &command : c.before)
            run(command);
        const std::string before = readFile(state_ + "/open");
        const Outcome ended = endHeld(2, c.meanwhile, true);
        EXPECT_EQ(ended.status, 1) << c.what << ": " << ended.err;
        EXPECT_EQ(ended.out, "") << c.what;
        EXPECT_EQ(ended.err, c.err) << c.what;
        EXPECT_EQ(readFile(dir_ + "/others").find("libpt:"), std::string::npos)
            << c.what << ": " << readFile(dir_ + "/others");
        const std::string after = readFile(state_ + "/open");
        EXPECT_EQ(openTraces(after), c.open) << c.what << ":\n" << after;
        EXPECT_EQ(recordNames(readFile(state_ + "/records")), c.records) << c.what;
        if (c.alone) {
            EXPECT_EQ(after, readFile(dir_ + "/open.after")) << c.what;
        }
        if (c.sameSize) {
            EXPECT_EQ(readFile(dir_ + "/open.after").size(), readFile(dir_ + "/open.closed").size())
                << c.what << ": the refill is not the trap it is meant to be";
        }
        if (c.meanwhile.empty() && c.table.empty()) {
            EXPECT_EQ(after, before) << c.what << ": cut back to the byte";
        }
    }
}

// A measurement that is open again after a take-back is recorded once by
// the retry; one that ended unrecorded is not
// open for the retry, and the other writer's measurement of the same
// number is not recorded a second time.
TEST_F(TakeBack, TheRetryRecordsOnceOrFindsItClosed)
{
    run(kBegin1);
    run(kBegin2);
    ASSERT_EQ(endHeld(2, {kBegin3}, true).status, 1);
    const Outcome retried = runProgram(PT_BINARY, kEnd2, env());
    EXPECT_TRUE(retried.out.starts_with("Measurement 2: ")) << retried.out << retried.err;
    EXPECT_EQ(recordNames(readFile(state_ + "/records")), "trace2");

    ASSERT_EQ(endHeld(1, {kEnd3, kBegin1, kBegin4, kEnd1}, true).status, 1);
    const Outcome again = runProgram(PT_BINARY, kEnd1, env());
    EXPECT_EQ(again.err, "libpt: fpETrace: measurement 1 is not open\n");
    EXPECT_EQ(recordNames(readFile(state_ + "/records")), "trace2 trace3 trace1");
}

// A destroy between an end's two steps finds the measurement closed and
// counts it as no open one; the end then finds the state destroyed and
// appends no record, so that both say what the end, failed, and then the
// destroy would. A purge keeps open measurements open: the record after
// it is the end after the purge.
TEST_F(TakeBack, ADestroyBetweenTheStepsEndsTheMeasurementUnrecorded)
{
    const Command destroy{"fpDestroy"}, purge{"fpPurgePerformance"}, begin5{"fpBTrace", "5"};
    const char *const destroyed = "fpDestroy: 0 Destroyed: 0 open measurements ended unrecorded; "
                                  "measurements and symbols removed.\n";
    const char *const unrecorded = "libpt: fpETrace: the state was destroyed since measurement 5 "
                                   "was closed; measurement 5 ended unrecorded\n";
    const struct {
        const char *what;
        std::vector<Command> meanwhile;
        std::string others;
        std::string err;
        const char *open;
        const char *records;
    } cases[] = {
        {"a destroy", {destroy}, destroyed, unrecorded, "", ""},
        {"a destroy and a begin", {destroy, begin5}, std::string(destroyed) + "fpBTrace: 0 ",
         unrecorded, "5", ""},
        {"a purge", {purge}, "fpPurgePerformance: 0 Performance data purged.\n", "", "", "trace5"},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        run(begin5);
        run({"fpSample", "1"});
        const Outcome ended = endHeld(5, c.meanwhile, false);
        EXPECT_EQ(readFile(dir_ + "/others"), c.others) << c.what;
        EXPECT_EQ(ended.err, c.err) << c.what;
        EXPECT_EQ(ended.status, c.err.empty() ? 0 : 1) << c.what;
        EXPECT_EQ(ended.out.starts_with("Measurement 5: "), c.err.empty()) << c.what;
        EXPECT_EQ(openTraces(readFile(state_ + "/open")), c.open) << c.what;
        EXPECT_EQ(recordNames(readFile(state_ + "/records")), c.records) << c.what;
    }
}

// A damaged generation reads as none, quietly, and the next change to
// the table writes a whole one past it.
TEST_F(TakeBack, ADamagedGenerationIsWrittenPast)
{
    run(kBegin9);
    ASSERT_EQ(writeFile(state_ + "/generation", "damaged\n"), 0);
    ASSERT_EQ(chmod((state_ + "/generation").c_str(), 0600), 0);
    const Outcome ended = runProgram(PT_BINARY, kEnd9, env());
    EXPECT_TRUE(ended.out.starts_with("Measurement 9: ")) << ended.out;
    EXPECT_EQ(ended.err, "");
    const std::string written = readFile(state_ + "/generation");
    unsigned long long table = 0, destroyed = 1;
    char end = 0;
    EXPECT_EQ(std::sscanf(written.c_str(), "%20llu %20llu%c", &table, &destroyed, &end), 3);
    EXPECT_TRUE(written.size() == 42 && table > 0 && destroyed == 0 && end == '\n') << written;
}

// An end that cannot read the generation, before its close or after it,
// records nothing: before, it changes nothing and the measurement stays
// open; after, the close stands, and it says the measurement ended
// unrecorded.
TEST_F(TakeBack, AGenerationThatCannotBeReadRecordsNothing)
{
    // Emptied once, so that the generation file is there.
    for (const Command &command : std::vector<Command>{{"fpBTrace", "9"}, {"fpETrace", "9"},
                                                       {"fpBTrace", "5"}, {"fpBTrace", "6"}})
        run(command);
    const std::string records = readFile(state_ + "/records");
    const Outcome ended = endHeld(5, {}, false, true);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "libpt: cannot read generation: Input/output error; "
                         "measurement 5 ended unrecorded\n");
    EXPECT_EQ(openTraces(readFile(state_ + "/open")), "6");
    EXPECT_EQ(readFile(state_ + "/records"), records);

    ASSERT_EQ(unlink((state_ + "/generation").c_str()), 0);
    ASSERT_EQ(mkfifo((state_ + "/generation").c_str(), 0600), 0);
    const std::string open = readFile(state_ + "/open");
    const Outcome refused = runProgram(PT_BINARY, {"fpETrace", "6"}, env());
    EXPECT_EQ(refused.err, "libpt: generation is not a regular file; refused\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(readFile(state_ + "/open"), open);
    // Nor does a destroy remove anything then: no end could tell.
    const Outcome destroy = runProgram(PT_BINARY, {"fpDestroy"}, env());
    EXPECT_EQ(destroy.err, "libpt: generation is not a regular file; refused\n");
    EXPECT_EQ(destroy.out, "");
    EXPECT_EQ(readFile(state_ + "/open"), open);
    EXPECT_EQ(readFile(state_ + "/records"), records);
}

}
