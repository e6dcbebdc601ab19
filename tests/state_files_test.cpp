// The stand-in's state files against what a hostile user or a full disk
// puts in their way, through the real front end. Every run has an alarm,
// so that a command that hangs fails the test instead of stalling it.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "standin_fixture.h"

namespace {

using namespace pt::test;

constexpr int kHung = 128 + SIGALRM;

int withAlarm()
{
    alarm(20);   // kept across the exec
    return 0;
}

Outcome ptAt(const std::string &stateDir, const std::vector<std::string> &argv,
             const std::function<int()> &setup = withAlarm)
{
    return runProgram(PT_BINARY, argv, {"PT_STATE_DIR=" + stateDir, "LD_LIBRARY_PATH=" PT_STANDIN_DIR},
                      setup);
}

std::string describe(const Outcome &outcome)
{
    return "status " + std::to_string(outcome.status) + ", out [" + outcome.out + "], err ["
        + outcome.err + "]";
}

class StateFiles : public StandInFixture {
protected:
    Outcome run(const std::vector<std::string> &argv) const { return ptAt(state_, argv); }
};

// A FIFO, a hard link to a file of someone else's and a symlink to one,
// planted under each name the stand-in writes or reads. The victim stays
// as it was, nothing hangs, and the command says so in one line.
TEST_F(StateFiles, PlantedFilesAreRefusedAndTheirVictimsUntouched)
{
    using Command = std::vector<std::string>;
    const struct {
        const char *name;
        std::vector<Command> before;   // run before the plant, to succeed
        std::vector<Command> after;    // each says one line about `name`
    } files[] = {
        {"open", {{"fpBTrace", "2"}}, {{"fpBTrace", "3"}, {"fpETrace", "2"}}},
        {"records", {{"fpBTrace", "2"}}, {{"fpETrace", "2"}, {"fpShowPerformance"}}},
        {"symbols", {}, {{"fpEnterSymbols"}, {"fpShowSymbols"}}},
        {"perf.log", {}, {{"fpBTrace", "3"}, {"fpShowLog"}}},
        {".open.new", {{"fpBTrace", "2"}}, {{"fpETrace", "2"}}},
        {".symbols.new", {}, {{"fpEnterSymbols"}}},
    };
    enum Kind { Fifo, HardLink, Symlink };
    const std::string victim = dir_ + "/victim";
    for (const auto &file : files)
        for (Kind kind : {Fifo, HardLink, Symlink}) {
            const std::string what = std::string(file.name) + (kind == Fifo       ? " as a FIFO"
                                                               : kind == HardLink ? " as a hard link"
                                                                                  : " as a symlink");
            removeTree(state_);
            ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
            ASSERT_EQ(writeFile(victim, "victim\n"), 0);
            for (const Command &command : file.before)
                ASSERT_EQ(run(command).err, "") << what;
            const std::string planted = state_ + "/" + file.name;
            unlink(planted.c_str());
            ASSERT_EQ(kind == Fifo       ? mkfifo(planted.c_str(), 0600)
                      : kind == HardLink ? link(victim.c_str(), planted.c_str())
                                         : symlink(victim.c_str(), planted.c_str()),
                      0)
                << what;
            for (const Command &command : file.after) {
                const Outcome outcome = run(command);
                const std::string says = what + ", " + command[0] + ": " + describe(outcome);
                EXPECT_NE(outcome.status, kHung) << says;
                EXPECT_EQ(lines(outcome.err), 1u) << says;
                EXPECT_TRUE(outcome.err.starts_with("libpt: " + std::string(file.name) + " "))
                    << says;
                EXPECT_EQ(readFile(victim), "victim\n") << says;
            }
            struct stat st;
            ASSERT_EQ(stat(victim.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 7) << what;
        }
}

// However the path names a symlinked directory, it is refused and its
// target stays empty; a directory writable by group or by others alone
// is refused too. A real directory may be spelled any of these ways.
TEST_F(StateFiles, TheStateDirectoryIsRefusedHoweverItIsSpelled)
{
    const std::string real = dir_ + "/real";
    const std::string link = dir_ + "/link";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    const std::string loose = dir_ + "/loose";
    ASSERT_EQ(mkdir(loose.c_str(), 0700), 0);

    const struct {
        std::string path;
        mode_t mode;   // for `loose`
        const char *why;
    } refused[] = {
        {link, 0, "is a symbolic link or not a directory"},
        {link + "/", 0, "is a symbolic link or not a directory"},
        {link + "/.", 0, "is a symbolic link or not a directory"},
        {link + "//", 0, "is a symbolic link or not a directory"},
        {link + "/./", 0, "is a symbolic link or not a directory"},
        {link + "/.//.", 0, "is a symbolic link or not a directory"},
        {loose, 0757, "is writable by group or others"},
        {loose + "/", 0757, "is writable by group or others"},
        {loose, 0770, "is writable by group or others"},
        {loose + "/.", 0770, "is writable by group or others"},
        {dir_ + "/none/state", 0, "cannot be opened: No such file or directory"},
    };
    for (const auto &c : refused) {
        ASSERT_EQ(chmod(loose.c_str(), c.mode ? c.mode : 0700), 0);
        for (const char *command : {"fpBTrace", "fpShowLog"}) {
            const Outcome outcome = ptAt(c.path, {command});
            const std::string says = c.path + " " + command + ": " + describe(outcome);
            EXPECT_EQ(outcome.out, "") << says;
            EXPECT_EQ(outcome.err, "libpt: state directory " + c.path + " " + c.why
                                       + "; nothing written\n")
                << says;
        }
        for (const std::string &dir : {real, loose})
            EXPECT_EQ(runProgram("/bin/ls", {"ls", "-A", dir}, {}).out, "")
                << c.path << ": something was written in " << dir;
    }

    // A last ".." steps back out through the link.
    ASSERT_EQ(mkdir((real + "/sub").c_str(), 0700), 0);
    for (const std::string &path : {link + "/sub/..", link + "/sub/../", link + "/sub/../."}) {
        const Outcome outcome = ptAt(path, {"fpBTrace", "1"});
        EXPECT_EQ(outcome.err, "libpt: state directory " + path + " ends in \"..\"; nothing written\n")
            << path;
        EXPECT_EQ(readFile(real + "/open"), "") << path << ": written through the link";
    }

    ASSERT_EQ(chmod(loose.c_str(), 0700), 0);
    for (const std::string &path : {real + "/", real + "/.", real + "//", dir_ + "/./real/./"}) {
        const Outcome outcome = ptAt(path, {"fpBTrace", "1"});
        EXPECT_EQ(outcome.err, "") << path;
    }
    EXPECT_NE(readFile(real + "/open"), "");
}

// A tmpfs of a few pages, private to a child, filled up. The child runs
// the commands and reports what went wrong on stderr, since the file
// system goes with it.
class FullDisk : public StateFiles {
protected:
    // Mounts a small tmpfs on `mnt_`, runs `body`, returns its status.
    Outcome inSmallTmpfs(const std::function<int()> &body)
    {
        mnt_ = dir_ + "/mnt";
        state_ = mnt_ + "/state";
        EXPECT_EQ(mkdir(mnt_.c_str(), 0700), 0);
        return runInChild([&] {
            if (privateMounts() != 0 || mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=64k") != 0
                || mkdir(state_.c_str(), 0700) != 0) {
                std::fprintf(stderr, "no private tmpfs: %s\n", std::strerror(errno));
                return 1;
            }
            return body();
        });
    }

    // Takes every free page of the tmpfs.
    int fill() const
    {
        const int fd = open((mnt_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        const std::string page(4096, 'x');
        while (write(fd, page.data(), page.size()) > 0) {
        }
        const bool full = errno == ENOSPC;
        close(fd);
        return full ? 0 : -1;
    }

    // Checks `outcome` and the files, printing what differs.
    int expect(const char *what, const Outcome &outcome, const std::string &out,
               const std::string &err) const
    {
        if (outcome.out == out && outcome.err == err)
            return 0;
        std::fprintf(stderr, "%s: %s\n", what, describe(outcome).c_str());
        return 1;
    }

    int same(const char *file, const std::string &text) const
    {
        if (readFile(state_ + "/" + file) == text)
            return 0;
        std::fprintf(stderr, "%s changed: [%s]\n", file, readFile(state_ + "/" + file).c_str());
        return 1;
    }

    std::string mnt_;
};

// The record fits in the last page of `records`, the new `open` does
// not: the measurement stays open, the record is taken back, and once
// there is room again it is recorded once.
TEST_F(FullDisk, ARecordThatFitsIsTakenBackWhenTheTemporaryDoesNot)
{
    const Outcome outcome = inSmallTmpfs([&] {
        // Trace 2 stays open, so the new `open` is not empty.
        if (run({"fpBTrace", "1"}).err != "" || run({"fpBTrace", "2"}).err != ""
            || writeFile(state_ + "/records", "sample 1 1\n") != 0)
            return 1;
        const std::string open = readFile(state_ + "/open");
        if (fill() != 0)
            return 1;
        int bad = expect("ending on a full disk", run({"fpETrace", "1"}), "",
                         "libpt: cannot write .open.new: No space left on device\n");
        bad += same("records", "sample 1 1\n") + same("open", open) + same(".open.new", "");
        unlink((mnt_ + "/filler").c_str());
        const Outcome ended = run({"fpETrace", "1"});
        bad += !ended.out.starts_with("Measurement 1: ") || ended.err != "";
        const Outcome shown = run({"fpShowPerformance"});
        bad += countOf(shown.out, "trace1") != "1";
        if (bad)
            std::fprintf(stderr, "after: %s\n%s\n", describe(ended).c_str(), describe(shown).c_str());
        return bad;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// The record does not fit: it would cross into a page there is no room
// for, so the write stops short. It is cut back, and the message says
// why, though the kernel gives no errno for a short write.
TEST_F(FullDisk, AShortWriteIsCutBackAndItsCauseGiven)
{
    const Outcome outcome = inSmallTmpfs([&] {
        std::string records;
        while (records.size() + 11 < 4096)
            records += "sample 1 1\n";   // ends a few bytes short of a page
        if (run({"fpBTrace", "1"}).err != "" || writeFile(state_ + "/records", records) != 0)
            return 1;
        const std::string open = readFile(state_ + "/open");
        if (fill() != 0)
            return 1;
        int bad = expect("ending on a full disk", run({"fpETrace", "1"}), "",
                         "libpt: cannot append to records: No space left on device\n");
        return bad + same("records", records) + same("open", open);
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// A file size limit cuts the append short too; the file is as it was.
TEST_F(StateFiles, AWriteCutShortByTheFileSizeLimitIsTakenBack)
{
    ok({"fpBTrace", "1"});
    const std::string records(1000, 'x');
    ASSERT_EQ(writeFile(state_ + "/records", records + "\n"), 0);
    const std::string open = readFile(state_ + "/open");
    const Outcome outcome = ptAt(state_, {"fpETrace", "1"}, [] {
        signal(SIGXFSZ, SIG_IGN);   // kept across the exec: EFBIG, not a kill
        const rlimit limit{1010, 1010};
        return setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "libpt: cannot append to records: File too large\n");
    EXPECT_EQ(readFile(state_ + "/records"), records + "\n");
    EXPECT_EQ(readFile(state_ + "/open"), open);
}

// A last line cut off before its newline is skipped, even with all its
// fields there, and the next record goes on a line of its own. Lines
// in any shape but the one written are skipped too.
TEST_F(StateFiles, ATruncatedLastLineIsSkippedAndCostsNothingAfterIt)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(state_ + "/records",
                        "trace5 1000000 1\n"
                        "trace5 2000000 1  junk\n"
                        "trace5 2000000 1 \n"
                        " trace5 2000000 1\n"
                        "trace5\t2000000 1\n"
                        "trace5 3000000 1"),
              0);
    const Outcome before = run({"fpShowPerformance"});
    EXPECT_EQ(before.err, "libpt: records: skipped 5 damaged lines\n");
    EXPECT_EQ(countOf(before.out, "trace5"), "1") << before.out;
    EXPECT_EQ(rowOf(before.out, "trace5").back(), "1.000") << before.out;

    ok({"fpBTrace", "6"});
    ok({"fpETrace", "6"});
    const Outcome after = run({"fpShowPerformance"});
    EXPECT_EQ(after.err, "libpt: records: skipped 5 damaged lines\n");
    EXPECT_EQ(rowOf(after.out, "trace5"), rowOf(before.out, "trace5")) << after.out;
    EXPECT_EQ(countOf(after.out, "trace6"), "1") << after.out;
}

}
