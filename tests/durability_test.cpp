// What the stand-in has printed as recorded stays recorded: through a
// power cut, and through a failure after the record was written. What
// it cannot time (a start from another boot) it does not record.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "loop_device.h"
#include "standin_fixture.h"

namespace {

using namespace pt::test;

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

class PowerCut : public StandInFixture {};

TEST_F(PowerCut, APrintedRecordSurvives)
{
    if (access("/dev/loop-control", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no loop devices here (/dev/loop-control): cannot cut power to a file system";
    const std::string image = dir_ + "/ext4.img";
    const std::string mnt = dir_ + "/mnt";
    ASSERT_EQ(makeExt4(image, mnt), 0);

    const std::vector<std::string> environment{"PT_STATE_DIR=" + mnt + "/state",
                                               "LD_LIBRARY_PATH=" PT_STANDIN_DIR};
    // In a child with its own mounts; it prints what the parent checks.
    const Outcome cut = runInChild([&] {
        std::string device;
        const int loop = privateMounts() == 0 ? attachLoop(image, device) : -1;
        if (loop < 0) {
            std::fprintf(stderr, "no loop device: %s\n", std::strerror(errno));
            return kSkip;
        }
        if (mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0)
            return 1;
        for (const char *trace : {"5", "6"})
            runProgram(PT_BINARY, {"fpBTrace", trace}, environment);
        std::printf("%s", runProgram(PT_BINARY, {"fpETrace", "5"}, environment).out.c_str());
        std::printf("%s", runProgram(PT_BINARY, {"fpSample", "1"}, environment).out.c_str());

        unsigned int flags = kNoLogFlush;
        const int root = open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (root < 0 || ioctl(root, kShutdown, &flags) != 0)
            return 2;
        close(root);
        if (umount(mnt.c_str()) != 0 || mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0)
            return 3;
        std::printf("--\n%s", runProgram(PT_BINARY, {"fpShowPerformance"}, environment).out.c_str());
        const int unmounted = umount(mnt.c_str());
        close(loop);   // the last reference: the device detaches itself
        return unmounted == 0 ? 0 : 4;
    });
    if (cut.status == kSkip)
        GTEST_SKIP() << "loop devices cannot be attached here: " << cut.err;
    ASSERT_EQ(cut.status, 0) << cut.err;
    const std::string printed = cut.out.substr(0, cut.out.find("--\n"));
    ASSERT_TRUE(printed.starts_with("Measurement 5: ")) << cut.out;
    ASSERT_TRUE(contains(printed, "\nSample program: 1 units in ")) << cut.out;
    const std::string shown = cut.out.substr(printed.size() + 3);
    EXPECT_EQ(countOf(shown, "trace5"), "1") << "lost in the cut:\n" << shown;
    EXPECT_EQ(countOf(shown, "sample"), "1") << "lost in the cut:\n" << shown;
}

// A purge or destroy that was printed stays done through a power cut:
// the removals are synced before the line is printed.
TEST_F(PowerCut, APrintedPurgeStaysDone)
{
    if (access("/dev/loop-control", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no loop devices here (/dev/loop-control): cannot cut power to a file system";
    const std::string image = dir_ + "/ext4.img";
    const std::string mnt = dir_ + "/mnt";
    ASSERT_EQ(makeExt4(image, mnt), 0);

    const std::string state = mnt + "/state";
    const std::vector<std::string> environment{"PT_STATE_DIR=" + state,
                                               "LD_LIBRARY_PATH=" PT_STANDIN_DIR};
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
    const Outcome cut = runInChild([&] {
        std::string device;
        const int loop = privateMounts() == 0 ? attachLoop(image, device) : -1;
        if (loop < 0) {
            std::fprintf(stderr, "no loop device: %s\n", std::strerror(errno));
            return kSkip;
        }
        for (const auto &c : cases) {
            if (mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0)
                return 1;
            removeTree(state);
            for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
                     {"fpBTrace", "5"}, {"fpETrace", "5"}, {"fpEnterSymbols"}, {"fpBTrace", "6"}})
                runProgram(PT_BINARY, command, environment);
            // What is to be removed is on the disk before the removal.
            const int root = open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (root < 0 || syncfs(root) != 0)
                return 2;
            std::printf("%s", runProgram(PT_BINARY, {c.command}, environment).out.c_str());
            unsigned int flags = kNoLogFlush;
            if (ioctl(root, kShutdown, &flags) != 0)
                return 3;
            close(root);
            if (umount(mnt.c_str()) != 0 || mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0)
                return 4;
            for (const char *file : c.gone)
                if (access((state + "/" + file).c_str(), F_OK) == 0)
                    std::printf("%s came back\n", file);
            std::printf("--\n");
            if (umount(mnt.c_str()) != 0)
                return 5;
        }
        close(loop);   // the last reference: the device detaches itself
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

class Failure : public StandInFixture {};

// A record whose measurement cannot then be closed is taken back: the
// call fails, says so once, and a retry records it once.
TEST_F(Failure, ARecordThatCannotBeClosedIsTakenBack)
{
    ok({"fpBTrace", "1"});
    // A directory where the new table would be created.
    ASSERT_EQ(mkdir((state_ + "/.open.new").c_str(), 0700), 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        const Outcome failed = pt({"fpETrace", "1"});
        EXPECT_EQ(failed.out, "") << attempt;
        EXPECT_TRUE(failed.err.starts_with("libpt: ") && contains(failed.err, ".open.new"))
            << failed.err;
        EXPECT_EQ(lines(failed.err), 1u) << failed.err;
    }
    EXPECT_EQ(readFile(state_ + "/records"), "");
    ASSERT_EQ(rmdir((state_ + "/.open.new").c_str()), 0);
    EXPECT_TRUE(ok({"fpETrace", "1"}).starts_with("Measurement 1: "));
    EXPECT_EQ(countOf(ok({"fpShowPerformance"}), "trace1"), "1");
    const std::string log = ok({"fpShowLog"});
    EXPECT_EQ(lines(log), 6u) << log;
    EXPECT_TRUE(contains(log, " fpETrace 1 failed\n")) << log;
    EXPECT_EQ(log.find(" fpETrace 1 ended "), log.rfind(" fpETrace 1 ended ")) << log;
}

// fpBTrace logs its start before it reads the clock; when the start
// then cannot be kept, the log says it failed and nothing else.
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
    EXPECT_TRUE(log.ends_with(" fpBTrace 9 failed\n") && lines(log) == 1) << log;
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

// A start from another boot cannot be timed against this boot's clock.
class Reboot : public StandInFixture {
protected:
    void SetUp() override
    {
        StandInFixture::SetUp();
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

    static constexpr const char *kBootId = "/proc/sys/kernel/random/boot_id";
    std::string fake_;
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
        {"begun before boot IDs were kept",
         [&] {
             ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
             ASSERT_EQ(writeFile(state_ + "/open", "4 1 1\n"), 0);
         },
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

}
