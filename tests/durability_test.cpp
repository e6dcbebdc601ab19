// What the stand-in has printed as recorded stays recorded: through a
// power cut, and through a failure after the record was written. What
// it cannot time (a start from another boot) it does not record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exposition.h"
#include "loop_device.h"
#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Strings = std::vector<std::string>;

// The ext4 (and XFS) shutdown call; NOLOGFLUSH drops what the journal
// has not committed, as a power cut does.
constexpr unsigned long kShutdown = _IOR('X', 125, unsigned int);
constexpr unsigned int kNoLogFlush = 2;

constexpr int kSkip = 77;

// A fresh ext4 image of 32 MiB at `image`, and a directory to mount it
// on. Returns 0 or -1.
int makeExt4(const std::string &image, const std::string &mnt)
{
    return mkdir(mnt.c_str(), 0700) == 0 ? makeExt4Image(image) : -1;
}

// An ext4 image of its own, mounted in a child with private mounts, and
// cut as a power cut would.
class PowerCut : public StandInFixture {
protected:
    void SetUp() override
    {
        StandInFixture::SetUp();
        if (IsSkipped())
            return;
        if (access("/dev/loop-control", R_OK | W_OK) != 0)
            GTEST_SKIP() << "no loop devices here (/dev/loop-control): cannot cut power to a file system";
        image_ = dir_ + "/ext4.img";
        mnt_ = dir_ + "/mnt";
        environment_ = {"PT_STATE_DIR=" + mnt_ + "/state", "LD_LIBRARY_PATH=" PT_STANDIN_DIR};
        ASSERT_EQ(makeExt4(image_, mnt_), 0);
    }

    // In the child: the image on a loop device, mounted. Returns the
    // device's descriptor, or -1 after a message: the child then returns
    // kSkip.
    int mountImage()
    {
        const int loop = privateMounts() == 0 ? attachLoop(image_, device_) : -1;
        if (loop < 0)
            std::fprintf(stderr, "no loop device: %s\n", std::strerror(errno));
        else if (mount(device_.c_str(), mnt_.c_str(), "ext4", 0, nullptr) != 0)
            std::fprintf(stderr, "cannot mount %s: %s\n", device_.c_str(), std::strerror(errno));
        else
            return loop;
        if (loop >= 0)
            close(loop);
        return -1;
    }

    // Drops what the journal has not committed, as a power cut does.
    bool shutDown() const
    {
        unsigned int flags = kNoLogFlush;
        const int root = open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool shut = root >= 0 && ioctl(root, kShutdown, &flags) == 0;
        if (root >= 0)
            close(root);
        return shut;
    }

    bool remount() const
    {
        return umount(mnt_.c_str()) == 0
            && mount(device_.c_str(), mnt_.c_str(), "ext4", 0, nullptr) == 0;
    }

    // Unmounts for good; `loop` is the last reference, so the device
    // detaches itself. Returns the child's status.
    int unmount(int loop) const
    {
        const int unmounted = umount(mnt_.c_str());
        close(loop);
        return unmounted == 0 ? 0 : 4;
    }

    // Runs `body` in a child with private mounts and the image mounted,
    // unmounted after it. The child's status is body's, or kSkip where
    // no loop device can be had.
    template <typename Body>
    Outcome onImage(Body body)
    {
        return runInChild([&] {
            const int loop = mountImage();
            if (loop < 0)
                return kSkip;
            const int status = body();
            return status != 0 ? status : unmount(loop);
        });
    }

    std::string image_, mnt_, device_;
    std::vector<std::string> environment_;
};

TEST_F(PowerCut, APrintedRecordSurvives)
{
    const std::vector<std::string> &environment = environment_;
    // In a child with its own mounts; it prints what the parent checks.
    const Outcome cut = onImage([&] {
        for (const char *trace : {"5", "6"})
            runProgram(PT_BINARY, {"fpBTrace", trace}, environment);
        std::printf("%s", runProgram(PT_BINARY, {"fpETrace", "5"}, environment).out.c_str());
        std::printf("%s", runProgram(PT_BINARY, {"fpSample", "1"}, environment).out.c_str());
        if (!shutDown())
            return 2;
        if (!remount())
            return 3;
        std::printf("--\n%s", runProgram(PT_BINARY, {"fpShowPerformance"}, environment).out.c_str());
        return 0;
    });
    if (cut.status == kSkip)
        GTEST_SKIP() << "loop devices cannot be attached here: " << cut.err;
    ASSERT_EQ(cut.status, 0) << cut.err;
    const std::string printed = cut.out.substr(0, cut.out.find("--\n"));
    ASSERT_TRUE(printed.starts_with("Measurement 5: ")) << cut.out;
    ASSERT_TRUE(contains(printed, "\nSample program: 1 unit in ")) << cut.out;
    const std::string shown = cut.out.substr(printed.size() + 3);
    EXPECT_EQ(countOf(shown, "trace5"), "1") << "lost in the cut:\n" << shown;
    EXPECT_EQ(countOf(shown, "sample"), "1") << "lost in the cut:\n" << shown;
}

// A purge or destroy that was printed stays done through a power cut:
// the removals are synced before the line is printed.
TEST_F(PowerCut, APrintedPurgeStaysDone)
{
    const std::string state = mnt_ + "/state";
    const std::vector<std::string> &environment = environment_;
    const struct {
        const char *command;
        const char *printed;
        std::vector<const char *> gone;
    } cases[] = {
        {"fpPurgePerformance", "Performance data purged.\n", {"records"}},
        {"fpDestroy", "Destroyed: 1 open measurement ended unrecorded; measurements and symbols removed.\n",
         {"records", "symbols", "open"}},
        {"fpPurgeSymbols", "Symbols purged.\n", {"symbols"}},
        {"fpDestroyPLog", "Perf log destroyed.\n", {"perf.log"}},
    };
    // In a child with its own mounts; it prints what the parent checks:
    // for each case what was printed, then which files came back.
    const Outcome cut = onImage([&] {
        for (const auto &c : cases) {
            removeTree(state);
            for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
                     {"fpBTrace", "5"}, {"fpETrace", "5"}, {"fpEnterSymbols"}, {"fpBTrace", "6"}})
                runProgram(PT_BINARY, command, environment);
            // What is to be removed is on the disk before the removal.
            const int root = open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const bool synced = root >= 0 && syncfs(root) == 0;
            if (root >= 0)
                close(root);
            if (!synced)
                return 2;
            std::printf("%s", runProgram(PT_BINARY, {c.command}, environment).out.c_str());
            if (!shutDown())
                return 3;
            if (!remount())
                return 4;
            for (const char *file : c.gone)
                if (access((state + "/" + file).c_str(), F_OK) == 0)
                    std::printf("%s came back\n", file);
            std::printf("--\n");
        }
        return 0;
    });
    if (cut.status == kSkip)
        GTEST_SKIP() << "loop devices cannot be attached here: " << cut.err;
    ASSERT_EQ(cut.status, 0) << cut.err;
    std::string expected;
    for (const auto &c : cases)
        expected += std::string(c.printed) + "--\n";
    EXPECT_EQ(cut.out, expected);
}

long long monotonicNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000000LL + t.tv_nsec;
}

// A file system that drops what its journal has not committed and is
// mounted again in the same boot, as when a disk drops off and comes
// back: an end that was printed is recorded once, and its measurement
// is not open to be timed a second time, whichever way the end closed
// it in the open table: a close line appended, the table emptied in
// place when nothing is left open, or the table compacted by a rename.
TEST_F(PowerCut, AnEndThatWasPrintedIsNotOpenAfterACrashInTheSameBoot)
{
    const std::string state = mnt_ + "/state";
    const std::vector<std::string> &environment = environment_;
    const std::string boot = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
    const struct {
        const char *how;
        std::vector<const char *> begun;   // the traces begun, 5 last
        size_t stale;                      // close lines that no longer count, ahead of them
    } cases[] = {
        {"a close line", {"6", "5"}, 0},
        {"emptied in place", {"5"}, 0},
        {"compacted", {"6", "5"}, 200},
    };
    const Outcome cut = onImage([&] {
        for (const auto &c : cases) {
            removeTree(state);
            if (c.stale > 0) {
                // As a long run of ends leaves the table: a begin would
                // compact it first.
                runProgram(PT_BINARY, {"fpShowLog"}, environment);
                std::string open;
                for (size_t i = 0; i < c.stale; ++i)
                    open += "7 closed\n";
                for (const char *trace : c.begun)
                    open += std::string(trace) + " " + std::to_string(monotonicNs()) + " 1 " + boot + "\n";
                if (writeFile(state + "/open", open) != 0)
                    return 2;
            } else {
                for (const char *trace : c.begun)
                    runProgram(PT_BINARY, {"fpBTrace", trace}, environment);
            }
            sync();   // the starts are on the disk, as a while of waiting leaves them
            const std::string ended = runProgram(PT_BINARY, {"fpETrace", "5"}, environment).out;
            const size_t tableLines = lines(readFile(state + "/open"));
            if (!shutDown() || !remount())
                return 3;
            const Outcome again = runProgram(PT_BINARY, {"fpETrace", "5"}, environment);
            const std::string shown = runProgram(PT_BINARY, {"fpShowPerformance"}, environment).out;
            std::printf("%s: %s; %zu lines; again: %s%s; trace5 %s\n", c.how,
                        ended.starts_with("Measurement 5: ") ? "printed" : ended.c_str(),
                        tableLines, again.out.c_str(), again.err.c_str(),
                        countOf(shown, "trace5").c_str());
        }
        return 0;
    });
    if (cut.status == kSkip)
        GTEST_SKIP() << "loop devices cannot be attached here: " << cut.err;
    ASSERT_EQ(cut.status, 0) << cut.err;
    const std::string notOpen = "again: libpt: fpETrace: measurement 5 is not open\n; trace5 1\n";
    EXPECT_EQ(cut.out, "a close line: printed; 3 lines; " + notOpen
                           + "emptied in place: printed; 0 lines; " + notOpen
                           + "compacted: printed; 1 lines; " + notOpen);
}

// A power cut in the middle of a burst of concurrent writers: every
// record printed before it is there after the file system comes back.
// The shutdown call is not instantaneous, as a cut is: a sync may still
// complete while it runs, and what it then keeps is up to it, so only
// what was printed before the call began is counted.
TEST_F(PowerCut, EveryRecordPrintedInABurstSurvives)
{
    constexpr int kWriters = 16;
    const std::string stop = dir_ + "/stop";
    const std::vector<std::string> &environment = environment_;
    // Each writer notes when it saw each record printed, in a file of
    // its own off the file system that is cut.
    const auto printedBy = [&](int trace) { return dir_ + "/printed" + std::to_string(trace); };
    const Outcome cut = onImage([&] {
        runProgram(PT_BINARY, {"fpShowLog"}, environment);   // creates the directory
        std::vector<pid_t> writers;
        for (int trace = 1; trace <= kWriters; ++trace) {
            std::fflush(nullptr);
            const pid_t pid = fork();
            if (pid < 0)
                return 1;
            if (pid > 0) {
                writers.push_back(pid);
                continue;
            }
            const std::string value = std::to_string(trace);
            const int noted = open(printedBy(trace).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            while (access(stop.c_str(), F_OK) != 0) {
                runProgram(PT_BINARY, {"fpBTrace", value}, environment);
                if (!runProgram(PT_BINARY, {"fpETrace", value}, environment)
                         .out.starts_with("Measurement " + value + ": "))
                    continue;
                const std::string when = std::to_string(monotonicNs()) + "\n";
                if (write(noted, when.data(), when.size()) != static_cast<ssize_t>(when.size()))
                    _exit(1);
            }
            _exit(0);
        }
        // The cut comes once a few records are printed, with the writers
        // still at work.
        for (int wait = 0; wait < 20000; ++wait) {
            size_t printed = 0;
            for (int trace = 1; trace <= kWriters; ++trace)
                printed += lines(readFile(printedBy(trace)));
            if (printed >= 4 * kWriters)
                break;
            usleep(1000);
        }
        std::fprintf(stderr, "%lld\n", monotonicNs());   // the cut begins
        const bool shut = shutDown();
        writeFile(stop, "");
        for (pid_t pid : writers)
            waitpid(pid, nullptr, 0);
        if (!shut)
            return 2;
        if (!remount())
            return 3;
        // Written whole: a record lost in the cut may leave zeros.
        const std::string records = readFile(mnt_ + "/state/records");
        std::fwrite(records.data(), 1, records.size(), stdout);
        return 0;
    });
    if (cut.status == kSkip)
        GTEST_SKIP() << "loop devices cannot be attached here: " << cut.err;
    ASSERT_EQ(cut.status, 0) << cut.err;
    const long long cutAt = std::atoll(cut.err.c_str());
    ASSERT_GT(cutAt, 0) << cut.err;
    size_t printedInAll = 0;
    for (int trace = 1; trace <= kWriters; ++trace) {
        std::istringstream times(readFile(printedBy(trace)));
        size_t printed = 0;
        for (long long when; times >> when;)
            printed += when < cutAt;
        printedInAll += printed;
        const std::string name = "trace" + std::to_string(trace) + " ";
        size_t kept = 0;
        for (size_t at = cut.out.find(name); at != std::string::npos; at = cut.out.find(name, at + 1))
            kept += at == 0 || cut.out[at - 1] == '\n';
        EXPECT_GE(kept, printed) << name << "lost in the cut";
    }
    EXPECT_GT(printedInAll, 0u) << "nothing was printed before the cut";
}

// Power cuts with the view set, its directory on the image too.
class ViewCut : public PowerCut {
protected:
    void SetUp() override
    {
        PowerCut::SetUp();
        if (IsSkipped())
            return;
        textfiles_ = mnt_ + "/textfiles";
        environment_.push_back("PT_TEXTFILE_DIR=" + textfiles_);
    }

    // In the child, once the image is mounted. Returns 0 or -1.
    int makeTextfiles() const
    {
        return mkdir(textfiles_.c_str(), 0755) == 0 ? chmod(textfiles_.c_str(), 0755) : -1;
    }

    std::string textfiles_;
};

// pt.prom, once a call that writes it has ended, is that call's file
// after a power cut: whole, never NULs, never the one before.
TEST_F(ViewCut, PtPromIsTheLastOneWrittenAfterACut)
{
    const std::string &textfiles = textfiles_;
    const std::vector<std::string> &environment = environment_;
    // In a child with its own mounts; for each round it prints what it
    // found after the cut, which the parent checks.
    const Outcome cut = onImage([&] {
        if (makeTextfiles() != 0)
            return 2;
        for (const char *units : {"1", "2", "3"}) {
            const Outcome sampled = runProgram(PT_BINARY, {"fpSample", units}, environment);
            const std::string written = readFile(textfiles + "/pt.prom");
            if (!shutDown())
                return 3;
            if (!remount())
                return 4;
            const std::string kept = readFile(textfiles + "/pt.prom");
            std::printf("%s: %s%s\n%s", units, sampled.err.c_str(),
                        written.empty() ? "none written" : kept == written ? "kept" : "not kept",
                        disagreement(readFile(mnt_ + "/state/records"), kept).c_str());
        }
        return 0;
    });
    if (cut.status == kSkip)
        GTEST_SKIP() << "loop devices cannot be attached here: " << cut.err;
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.out, "1: kept\n2: kept\n3: kept\n");
}

// A purge or destroy printed with the view set empties pt.prom for good:
// after a power cut the purged figures do not come back in it.
TEST_F(ViewCut, APrintedPurgeNeverComesBackInTheView)
{
    const std::string &textfiles = textfiles_;
    const std::vector<std::string> &environment = environment_;
    const Outcome cut = onImage([&] {
        if (makeTextfiles() != 0)
            return 2;
        for (const char *command : {"fpPurgePerformance", "fpDestroy"}) {
            runProgram(PT_BINARY, {"fpSample", "1"}, environment);
            // The figures to purge are on the disk before the purge.
            sync();
            const Outcome purged = runProgram(PT_BINARY, {command}, environment);
            if (!shutDown() || !remount())
                return 3;
            const std::string kept = readFile(textfiles + "/pt.prom");
            std::printf("%s: %s%s%s\n", command, purged.err.c_str(),
                        purged.out.empty() ? "not printed; " : "",
                        contains(kept, "measurement=\"sample\"") ? "came back" : "stays purged");
        }
        return 0;
    });
    if (cut.status == kSkip)
        GTEST_SKIP() << "loop devices cannot be attached here: " << cut.err;
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_EQ(cut.out, "fpPurgePerformance: stays purged\nfpDestroy: stays purged\n");
}

class Failure : public StandInFixture {};

// A record that cannot be appended after its measurement was closed
// opens it again: the call fails, says so once, and a retry records it
// once.
TEST_F(Failure, AnEndWhoseRecordCannotBeAppendedLeavesItOpen)
{
    ok({"fpBTrace", "1"});
    ok({"fpBTrace", "2"});
    const std::string open = readFile(state_ + "/open");
    // A directory where the records would be appended.
    ASSERT_EQ(mkdir((state_ + "/records").c_str(), 0700), 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Outcome failed = pt({"fpETrace", "1"});
        EXPECT_EQ(failed.out, "") << attempt;
        EXPECT_TRUE(failed.err.starts_with("libpt: ") && contains(failed.err, "records"))
            << failed.err;
        EXPECT_EQ(lines(failed.err), 1u) << failed.err;
        EXPECT_EQ(readFile(state_ + "/open"), open) << attempt;
    }
    ASSERT_EQ(rmdir((state_ + "/records").c_str()), 0);
    EXPECT_TRUE(ok({"fpETrace", "1"}).starts_with("Measurement 1: "));
    EXPECT_EQ(countOf(ok({"fpShowPerformance"}), "trace1"), "1");
    const std::string log = ok({"fpShowLog"});
    EXPECT_EQ(lines(log), 7u) << log;
    EXPECT_TRUE(contains(log, " fpETrace 1 failed\n")) << log;
    EXPECT_EQ(log.find(" fpETrace 1 ended "), log.rfind(" fpETrace 1 ended ")) << log;
}

// fpBTrace logs its start before it reads the clock; when the start
// then cannot be kept, a second line says it failed. The first is not
// cut back: others may have appended after it without the lock.
TEST_F(Failure, ABeginThatCannotBeKeptIsLoggedAsFailed)
{
    for (const char *trace : {"1", "2", "3", "4", "5", "6", "7", "8"})
        ok({"fpBTrace", trace});
    ok({"fpDestroyPLog"});
    const std::string open = readFile(state_ + "/open");
    // Room for the log line, none for the longer line of a new start.
    const rlim_t limit = open.size() + 60;
    const Outcome failed = pt({"fpBTrace", "9"}, [limit] {
        const struct rlimit size{limit, limit};
        return signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &size) != 0 ? -1 : 0;
    });
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("libpt: cannot append to open: ")) << failed.err;
    EXPECT_EQ(lines(failed.err), 1u) << failed.err;
    EXPECT_EQ(readFile(state_ + "/open"), open);
    const std::string log = readFile(state_ + "/perf.log");
    const size_t first = log.find('\n') + 1;
    EXPECT_TRUE(log.substr(0, first).ends_with(" fpBTrace 9 started\n")) << log;
    EXPECT_TRUE(log.substr(first).ends_with(" fpBTrace 9 failed\n") && lines(log) == 2) << log;
}

TEST_F(Failure, ASampleThatCannotBeRecordedClaimsNothing)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((state_ + "/records").c_str(), 0700), 0);
    const Outcome failed = pt({"fpSample", "1"});
    EXPECT_EQ(failed.out, "");
    EXPECT_TRUE(failed.err.starts_with("libpt: ") && contains(failed.err, "records"))
        << failed.err;
    EXPECT_EQ(lines(failed.err), 1u) << failed.err;
    EXPECT_TRUE(ok({"fpShowLog"}).ends_with(" fpSample 1 failed\n"));
}

// A purge or destroy one of whose files cannot be removed (a directory
// in its place) still removes the others, fails saying which it kept,
// prints nothing and logs the call failed.
TEST_F(Failure, ARemovalThatKeepsOneFileRemovesTheRestAndFails)
{
    const Strings all{"open", "records", "symbols", "totals"};
    const struct {
        const char *command;
        const char *kept;    // made a directory
        Strings removed;     // the files that go
    } cases[] = {
        {"fpPurgePerformance", "records", {"totals"}},
        {"fpDestroy", "records", {"open", "symbols", "totals"}},
        {"fpDestroy", "symbols", {"open", "records", "totals"}},
    };
    for (const auto &c : cases) {
        const std::string what = std::string(c.command) + " keeping " + c.kept;
        removeTree(state_);
        ok({"fpBTrace", "1"});
        for (const std::string &file : all) {
            const std::string path = state_ + "/" + file;
            if (file != "open") {
                ASSERT_EQ(file == c.kept ? mkdir(path.c_str(), 0700) : writeFile(path, ""), 0) << what;
            }
        }
        const Outcome failed = pt({c.command});
        EXPECT_EQ(failed.out, "") << what;
        EXPECT_EQ(failed.err, std::string("libpt: cannot remove ") + c.kept + ": Is a directory\n")
            << what;
        for (const std::string &file : all) {
            const bool gone = std::find(c.removed.begin(), c.removed.end(), file) != c.removed.end();
            EXPECT_EQ(access((state_ + "/" + file).c_str(), F_OK) != 0, gone) << what << ": " << file;
        }
        EXPECT_TRUE(readFile(state_ + "/perf.log").ends_with(std::string(" ") + c.command + " - failed\n"))
            << what << ": " << readFile(state_ + "/perf.log");
    }
}

// A start from another boot cannot be timed against this boot's clock;
// nor can one that is not of this boot, being later than its end.
class Reboot : public StandInFixture {
protected:
    void SetUp() override
    {
        StandInFixture::SetUp();
        if (IsSkipped())
            return;
        fake_ = dir_ + "/boot_id";
        ASSERT_EQ(writeFile(fake_, "0b0b0b0b-0000-4000-8000-000000000000\n"), 0);
    }

    // Runs `argv` as if the machine had rebooted since.
    Outcome afterReboot(const std::vector<std::string> &argv) const
    {
        return pt(argv, [this] {
            return privateMounts() == 0 && bindOver(fake_, kBootId) == 0 ? 0 : -1;
        });
    }

    // A state directory whose open table is `text`.
    void table(const std::string &text) const
    {
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
        ASSERT_EQ(writeFile(state_ + "/open", text), 0);
    }

    static constexpr const char *kBootId = "/proc/sys/kernel/random/boot_id";
    std::string fake_;
    const std::string boot_ = readFile(kBootId).substr(0, 36);
};

TEST_F(Reboot, AStartFromAnotherBootIsClosedUnrecorded)
{
    constexpr const char *kSaid =
        "libpt: fpETrace: measurement 4 was begun before a restart; not recorded\n";
    const struct {
        const char *when;
        std::function<void()> begin;
        std::function<Outcome()> end;
    } cases[] = {
        {"ended after a reboot", [&] { ok({"fpBTrace", "4"}); },
         [&] { return afterReboot({"fpETrace", "4"}); }},
        {"begun in another boot", [&] { ASSERT_EQ(afterReboot({"fpBTrace", "4"}).status, 0); },
         [&] { return pt({"fpETrace", "4"}); }},
        {"begun before boot IDs were kept", [&] { table("4 1 1\n"); },
         [&] { return pt({"fpETrace", "4"}); }},
        // An older line borrows no boot ID from the line before it.
        {"begun again before boot IDs were kept", [&] { table("4 1 1 " + boot_ + "\n4 1 1\n"); },
         [&] { return pt({"fpETrace", "4"}); }},
        // The table, compacted by a later start, keeps the line as it was.
        {"begun before boot IDs were kept, compacted since",
         [&] {
             std::string text = "4 1 1\n";
             for (int i = 0; i < 64; ++i)   // 128 lines that no longer count
                 text += "5 1 1 " + boot_ + "\n5 closed\n";
             table(text);
             ok({"fpBTrace", "6"});
             ASSERT_EQ(lines(readFile(state_ + "/open")), 2u) << "not compacted";
         },
         [&] { return pt({"fpETrace", "4"}); }},
        // The monotonic clock never runs back within a boot.
        {"begun later than its end, in this boot",
         [&] { table("4 18446744073709551615 1 " + boot_ + "\n"); },
         [&] { return pt({"fpETrace", "4"}); }},
    };
    for (const auto &c : cases) {
        removeTree(state_);
        c.begin();
        ASSERT_FALSE(HasFatalFailure()) << c.when;
        const Outcome ended = c.end();
        EXPECT_EQ(ended.out, "") << c.when;
        EXPECT_EQ(ended.err, kSaid) << c.when;
        EXPECT_EQ(ok({"fpShowPerformance"}), "No measurements recorded.\n") << c.when;
        EXPECT_EQ(pt({"fpETrace", "4"}).err, "libpt: fpETrace: measurement 4 is not open\n")
            << c.when << ": the slot is closed";
        EXPECT_TRUE(contains(ok({"fpShowLog"}), " fpETrace 4 begun before a restart\n")) << c.when;
    }
}

// Without a boot ID of the running boot (its file gone from a private
// mount, or holding something else), a start fails rather than write a
// line that no end could time, and an end fails leaving the measurement
// open for a retry.
TEST_F(Reboot, NoBootIdMeansNoStartAndNoEnd)
{
    const std::string random = dir_ + "/random";
    ASSERT_EQ(mkdir(random.c_str(), 0755), 0);
    const std::string misshapen = "libpt: " + std::string(kBootId) + " does not hold a boot ID\n";
    const struct {
        const char *what;
        std::string text;   // the file's text, or "" for no file at all
        std::string err;
    } cases[] = {
        {"no file", "", "libpt: cannot read " + std::string(kBootId) + ": No such file or directory\n"},
        {"upper case", "0B0B0B0B-0000-4000-8000-000000000000\n", misshapen},
        {"no newline", "0b0b0b0b-0000-4000-8000-000000000000", misshapen},
        {"a dash moved", "0b0b0b0b0-000-4000-8000-000000000000\n", misshapen},
        {"too long", "0b0b0b0b-0000-4000-8000-0000000000000\n", misshapen},
        {"a blank line", "\n", misshapen},
    };
    for (const auto &c : cases) {
        removeTree(state_);
        ok({"fpBTrace", "2"});
        const std::string open = readFile(state_ + "/open");
        const auto without = [&] {
            if (privateMounts() != 0)
                return -1;
            if (c.text.empty())   // the kernel's directory, empty
                return mount("tmpfs", "/proc/sys/kernel/random", "tmpfs", 0, "size=16k");
            return writeFile(fake_, c.text) == 0 && bindOver(fake_, kBootId) == 0 ? 0 : -1;
        };
        for (const char *command : {"fpBTrace", "fpETrace"}) {
            const Outcome failed = pt({command, "2"}, without);
            EXPECT_EQ(failed.out, "") << c.what << ", " << command;
            EXPECT_EQ(failed.err, c.err) << c.what << ", " << command;
            EXPECT_EQ(readFile(state_ + "/open"), open) << c.what << ", " << command;
            EXPECT_TRUE(ok({"fpShowLog"}).ends_with(std::string(" ") + command + " 2 failed\n"))
                << c.what << ", " << command;
        }
        EXPECT_TRUE(ok({"fpETrace", "2"}).starts_with("Measurement 2: ")) << c.what;
    }
}

}
