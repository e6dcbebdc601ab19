// The stand-in's state files against what a hostile user or a full disk
// puts in their way, through the real front end. Every run has an alarm,
// so that a command that hangs fails the test instead of stalling it.
#include <gtest/gtest.h>

#include <cctype>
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

#include "loop_device.h"
#include "scratch_root.h"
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

std::string repeated(const std::string &line, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += line;
    return text;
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
        std::string open = "";         // the open table, when one is planted too
    } files[] = {
        {"open", {{"fpBTrace", "2"}}, {{"fpBTrace", "3"}, {"fpETrace", "2"}}},
        {"records", {{"fpBTrace", "2"}}, {{"fpETrace", "2"}, {"fpShowPerformance"}}},
        {"symbols", {}, {{"fpEnterSymbols"}, {"fpShowSymbols"}}},
        {"perf.log", {}, {{"fpBTrace", "3"}, {"fpShowLog"}}},
        // A table with many lines that no longer count, so that the next
        // start compacts it through the temporary.
        {".open.new", {}, {{"fpBTrace", "2"}}, repeated("3 1 1\n", 130)},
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
            if (!file.open.empty()) {
                ASSERT_EQ(writeFile(state_ + "/open", file.open), 0);
            }
            const std::string planted = state_ + "/" + file.name;
            unlink(planted.c_str());
            ASSERT_EQ(kind == Fifo       ? mkfifo(planted.c_str(), 0600)
                      : kind == HardLink ? link(victim.c_str(), planted.c_str())
                                         : symlink(victim.c_str(), planted.c_str()),
                      0)
                << what;
            // A temporary in the way is only a name to remove.
            const std::string why = kind == Fifo       ? "is not a regular file"
                                    : kind == HardLink ? "has 2 links"
                                                       : "is a symbolic link";
            const char *outcome = file.name[0] == '.' ? "removed" : "refused";
            for (const Command &command : file.after) {
                const Outcome ran = run(command);
                const std::string says = what + ", " + command[0] + ": " + describe(ran);
                EXPECT_NE(ran.status, kHung) << says;
                EXPECT_EQ(ran.err, "libpt: " + std::string(file.name) + " " + why + "; " + outcome + "\n")
                    << says;
                EXPECT_EQ(readFile(victim), "victim\n") << says;
            }
            struct stat st;
            ASSERT_EQ(stat(victim.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 7) << what;
        }
}

struct RefusedDir {
    std::string path;
    mode_t mode;   // for `loose`
    const char *why;
    uid_t owner = 0;   // of `loose`
};

// Every way of naming a directory that the stand-in refuses, under `dir`:
// its `link` to `real`, and `loose`, whose mode each case sets. A last
// ".." steps back out through the link.
std::vector<RefusedDir> refusedDirs(const std::string &dir)
{
    const std::string link = dir + "/link";
    const std::string loose = dir + "/loose";
    return {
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
        {loose, 0, "is not owned by the effective user", 65534},
        {loose + "/", 0700, "is not owned by the effective user", 65534},
        {dir + "/none/state", 0, "cannot be opened: No such file or directory"},
        {link + "/sub/..", 0, "ends in \"..\""},
        {link + "/sub/../", 0, "ends in \"..\""},
        {link + "/sub/../.", 0, "ends in \"..\""},
    };
}

// `loose` given the mode and owner that a case names.
void shapeLoose(const std::string &dir, const RefusedDir &c)
{
    const std::string loose = dir + "/loose";
    ASSERT_EQ(chmod(loose.c_str(), c.mode ? c.mode : 0700), 0);
    ASSERT_EQ(chown(loose.c_str(), c.owner, 0), 0);
}

// The directories that refusedDirs names, made under `dir`.
void makeRefusedDirs(const std::string &dir)
{
    const std::string real = dir + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((real + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), (dir + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((dir + "/loose").c_str(), 0700), 0);
}

// However the path names a symlinked directory, it is refused and its
// target stays empty; a directory writable by group or by others alone
// is refused too. A real directory may be spelled any of these ways.
TEST_F(StateFiles, TheStateDirectoryIsRefusedHoweverItIsSpelled)
{
    const std::string real = dir_ + "/real";
    const std::string loose = dir_ + "/loose";
    makeRefusedDirs(dir_);
    for (const auto &c : refusedDirs(dir_)) {
        shapeLoose(dir_, c);
        for (const char *command : {"fpBTrace", "fpShowLog"}) {
            const Outcome outcome = ptAt(c.path, {command});
            const std::string says = c.path + " " + command + ": " + describe(outcome);
            EXPECT_EQ(outcome.out, "") << says;
            EXPECT_EQ(outcome.err, "libpt: state directory " + c.path + " " + c.why
                                       + "; nothing written\n")
                << says;
        }
        EXPECT_EQ(runProgram("/bin/ls", {"ls", "-A", real}, {}).out, "sub\n")
            << c.path << ": something was written in " << real;
        EXPECT_EQ(runProgram("/bin/ls", {"ls", "-A", loose}, {}).out, "")
            << c.path << ": something was written in " << loose;
    }

    shapeLoose(dir_, {});
    for (const std::string &path : {real + "/", real + "/.", real + "//", dir_ + "/./real/./"}) {
        const Outcome outcome = ptAt(path, {"fpBTrace", "1"});
        EXPECT_EQ(outcome.err, "") << path;
    }
    EXPECT_NE(readFile(real + "/open"), "");
}

// A baseline directory is refused as the state directory is, by the
// same cases, in one line that quotes the setting's value as it quotes
// a measurement name; nothing is written there.
TEST_F(StateFiles, TheBaselineDirectoryIsRefusedAsTheStateDirectoryIs)
{
    makeRefusedDirs(dir_);
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(state_ + "/records", "trace1 5 1\n"), 0);
    for (const auto &c : refusedDirs(dir_)) {
        shapeLoose(dir_, c);
        std::vector<std::string> environment = env();
        environment.push_back("PT_BASELINE=" + c.path);
        const Outcome outcome = runProgram(PT_BINARY, {"fpShowPerformance"}, environment);
        const std::string shown = c.path.size() > 64 ? c.path.substr(0, 64) + "..." : c.path;
        EXPECT_EQ(outcome.err, "libpt: PT_BASELINE \"" + shown + "\" " + c.why
                                   + "; compared against the lowest median\n")
            << c.path;
        EXPECT_EQ(runProgram("/bin/ls", {"ls", "-A", dir_ + "/real"}, {}).out, "sub\n") << c.path;
        EXPECT_EQ(runProgram("/bin/ls", {"ls", "-A", dir_ + "/loose"}, {}).out, "") << c.path;
    }
}

// A state directory directly under the root, whose parent is "/"
// itself: one there already (a private tmpfs on /mnt), and one made
// there (in a root of the child's own).
TEST_F(StateFiles, AStateDirectoryDirectlyUnderTheRootWorks)
{
    const std::string top = dir_ + "/root";
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    const auto onMnt = [] {
        return privateMounts() | mount("tmpfs", "/mnt", "tmpfs", 0, "size=1m,mode=0700");
    };
    const struct {
        std::string path;
        std::function<int()> enter;
    } cases[] = {
        {"/mnt", onMnt},
        {"/mnt/.", onMnt},
        {"/state", [&] { return enterScratchRoot(top, {}); }},
    };
    for (const auto &c : cases) {
        const Outcome outcome = runInChild([&] {
            if (c.enter() != 0) {
                std::fprintf(stderr, "cannot set up: %s\n", std::strerror(errno));
                return 1;
            }
            const Outcome began = ptAt(c.path, {"fpBTrace", "1"});
            const Outcome ended = ptAt(c.path, {"fpETrace", "1"});
            if (began.err != "" || ended.err != "" || !ended.out.starts_with("Measurement 1: ")) {
                std::fprintf(stderr, "%s\n%s\n", describe(began).c_str(), describe(ended).c_str());
                return 1;
            }
            return 0;
        });
        EXPECT_EQ(outcome.status, 0) << c.path << ": " << outcome.err;
    }
    EXPECT_NE(readFile(top + "/state/records"), "") << "made elsewhere than in the child's root";
}

// A setting given empty is unset: PT_STATE_DIR the default directory,
// PT_TEXTFILE_DIR no view. "/" is the root directory, refused or used
// as any other path is. Each in a root of the child's own, with a /var
// of its own.
TEST_F(StateFiles, SettingsEmptyOrTheRoot)
{
    const std::string lib = "LD_LIBRARY_PATH=" PT_STANDIN_DIR;
    const struct {
        const char *what;
        std::vector<std::string> env;
        mode_t root;                   // the mode of the child's root
        std::vector<std::string> argv;
        std::string err;
        const char *made;              // a file that the call makes there
    } cases[] = {
        {"an empty state directory", {"PT_STATE_DIR="}, 0755, {"fpSample", "1"}, "",
         "/var/lib/pt/records"},
        {"an empty textfile directory", {"PT_STATE_DIR=/var/s", "PT_TEXTFILE_DIR="}, 0755,
         {"fpSample", "1"}, "", "/var/s/records"},
        {"the root as the state directory", {"PT_STATE_DIR=/"}, 0755, {"fpSample", "1"}, "",
         "/records"},
        {"the root as the textfile directory", {"PT_STATE_DIR=/var/s", "PT_TEXTFILE_DIR=/"}, 0755,
         {"fpSample", "1"}, "", "/pt.prom"},
        {"the root as a loose state directory", {"PT_STATE_DIR=/"}, 0777, {"fpSample", "1"},
         "libpt: state directory / is writable by group or others; nothing written\n", nullptr},
        {"the root as a loose textfile directory", {"PT_STATE_DIR=/var/s", "PT_TEXTFILE_DIR=/"},
         0777, {"fpSample", "1"},
         "libpt: textfile directory / is writable by group or others; pt.prom not written\n",
         "/var/s/records"},
        {"the root as a loose baseline directory", {"PT_STATE_DIR=/var/s", "PT_BASELINE=/"}, 0777,
         {"fpShowPerformance"},
         "libpt: PT_BASELINE \"/\" is writable by group or others; compared against the lowest "
         "median\n",
         nullptr},
    };
    int n = 0;
    for (const auto &c : cases) {
        const std::string top = dir_ + "/root" + std::to_string(n++);
        ASSERT_EQ(mkdir(top.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((top + "/var").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((top + "/var/lib").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((top + "/var/s").c_str(), 0700), 0);
        ASSERT_EQ(writeFile(top + "/var/s/records", "trace1 5 1\n"), 0);
        ASSERT_EQ(chmod(top.c_str(), c.root), 0);
        std::vector<std::string> environment = c.env;
        environment.push_back(lib);
        const Outcome outcome = runInChild([&] {
            // The build tree may lie under /var (a Jenkins workspace).
            const std::string bin = PT_BINARY;
            if (enterScratchRoot(top, {"var"}, {bin.substr(0, bin.rfind('/')), PT_STANDIN_DIR})
                != 0) {
                std::fprintf(stderr, "cannot set up: %s\n", std::strerror(errno));
                return 1;
            }
            const Outcome ran = runProgram(PT_BINARY, c.argv, environment, withAlarm);
            std::fputs(ran.err.c_str(), stderr);
            return ran.status;
        });
        EXPECT_EQ(outcome.status, 0) << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
        const std::string made = c.made != nullptr ? c.made : "";
        if (!made.empty()) {
            EXPECT_NE(readFile(top + made), "") << c.what << ": " << made;
        }
        // Nothing elsewhere.
        for (const std::string file : {"/records", "/pt.prom", "/var/lib/pt"}) {
            if (!made.starts_with(file)) {
                EXPECT_NE(access((top + file).c_str(), F_OK), 0) << c.what << ": " << file;
            }
        }
    }
}

// A tmpfs of a few pages, private to a child, filled up. The child runs
// the commands and reports what went wrong on stderr, since the file
// system goes with it.
class FullDisk : public StateFiles {
protected:
    // Mounts a file system on `mnt_` with `mountIt`, in a private mount
    // namespace, runs `body`, returns its status.
    Outcome inPrivateMount(const std::function<int()> &mountIt, const std::function<int()> &body)
    {
        mnt_ = dir_ + "/mnt";
        state_ = mnt_ + "/state";
        EXPECT_EQ(mkdir(mnt_.c_str(), 0700), 0);
        return runInChild([&] {
            if (privateMounts() != 0 || mountIt() != 0 || mkdir(state_.c_str(), 0700) != 0) {
                std::fprintf(stderr, "no private file system: %s\n", std::strerror(errno));
                return 1;
            }
            return body();
        });
    }

    // A small tmpfs.
    Outcome inSmallTmpfs(const std::function<int()> &body)
    {
        return inPrivateMount(
            [&] { return mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=64k"); }, body);
    }

    // A scratch ext4 made with `options`, on a loop device that detaches
    // itself once the child's mount namespace is gone.
    Outcome inExt4(const std::vector<std::string> &options, const std::function<int()> &body)
    {
        return inPrivateMount(
            [&] { return mountScratchExt4(dir_ + "/ext4.img", mnt_, options) >= 0 ? 0 : -1; },
            body);
    }

    // Takes every free page of the file system, into `name`, `chunk`
    // bytes a write.
    int fill(const std::string &name = "filler", size_t chunk = 4096) const
    {
        const int fd = open((mnt_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const std::string page(chunk, 'x');
        while (write(fd, page.data(), page.size()) > 0) {
        }
        const bool full = errno == ENOSPC;
        close(fd);
        return full ? 0 : -1;
    }

    // Takes every free block of an ext4. Blocks held back for writes not
    // yet made come free once they are made, and a large file's last
    // free blocks go to its extent tree: so after a sync, one block
    // more a new file, until none goes in.
    int fillForGood() const
    {
        const int root = open(mnt_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int result = fill() == 0 && syncfs(root) == 0 ? 0 : -1;
        for (int n = 0; result == 0; ++n) {
            const std::string name = "filler" + std::to_string(n);
            struct stat st;
            if (fill(name, 1024) != 0 || syncfs(root) != 0 || stat((mnt_ + "/" + name).c_str(), &st) != 0)
                result = -1;
            else if (st.st_size == 0)
                break;
        }
        close(root);
        return result;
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

// The close line does not fit in the last page of `open`: the end
// records nothing, the table is as it was, and once there is room again
// the measurement is recorded once.
TEST_F(FullDisk, AnEndWhoseCloseDoesNotFitRecordsNothing)
{
    const std::string boot = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
    // Starts of trace 2 that supersede each other, then trace 1's, its
    // wall time as long as it takes to end four bytes short of a page:
    // too few for "1 closed\n".
    constexpr size_t kEnd = 4096 - 4;
    const size_t fixed = std::string("1 1  \n").size() + boot.size();
    std::string open;
    while (kEnd - open.size() - fixed > 19)
        open += "2 1 1\n";
    open += "1 1 " + std::string(kEnd - open.size() - fixed, '1') + " " + boot + "\n";
    ASSERT_EQ(open.size(), kEnd);
    const Outcome outcome = inSmallTmpfs([&] {
        // A log with a page of its own, as the start would have left it.
        if (writeFile(state_ + "/open", open) != 0
            || writeFile(state_ + "/perf.log", "2026-01-01T00:00:00.000Z fpBTrace 1 started\n") != 0
            || writeFile(state_ + "/records", "sample 1 1\n") != 0 || fill() != 0)
            return 1;
        int bad = expect("ending on a full disk", run({"fpETrace", "1"}), "",
                         "libpt: cannot append to open: No space left on device\n");
        bad += same("records", "sample 1 1\n") + same("open", open);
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
// why: the kernel gives no errno for a short write, but does for the
// write of the rest. On a full ext4, as root, too: ext4 keeps blocks
// back even from root, which statvfs counts as free. So on an image
// without reserved blocks and on one with the usual 5%, which root may
// use.
TEST_F(FullDisk, AShortWriteIsCutBackAndItsCauseGiven)
{
    const bool loops = access("/dev/loop-control", R_OK | W_OK) == 0;
    const struct {
        const char *what;
        std::vector<std::string> ext4;   // mkfs.ext4's options; none for a tmpfs
    } cases[] = {
        {"tmpfs", {}},
        {"ext4 without reserved blocks", {"-m", "0"}},
        {"ext4 with 5% reserved", {"-m", "5"}},
    };
    for (const auto &c : cases) {
        const bool ext4 = !c.ext4.empty();
        if (ext4 && !loops) {
            std::fprintf(stderr, "%s: no loop devices here (/dev/loop-control)\n", c.what);
            continue;
        }
        removeTree(dir_);
        dir_ = makeTempDir();
        const auto body = [&] {
            std::string records;
            while (records.size() + 11 < 4096)
                records += "sample 1 1\n";   // ends a few bytes short of a page
            // Trace 2 stays open, so that the end does not empty the table
            // and free its page before the record is appended.
            if (run({"fpBTrace", "1"}).err != "" || run({"fpBTrace", "2"}).err != ""
                || writeFile(state_ + "/records", records) != 0)
                return 1;
            const std::string open = readFile(state_ + "/open");
            if ((ext4 ? fillForGood() : fill()) != 0)
                return 1;
            int bad = expect("ending on a full disk", run({"fpETrace", "1"}), "",
                             "libpt: cannot append to records: No space left on device\n");
            return bad + same("records", records) + same("open", open);
        };
        const Outcome outcome = ext4 ? inExt4(c.ext4, body) : inSmallTmpfs(body);
        EXPECT_EQ(outcome.status, 0) << c.what << ": " << outcome.err;
    }
}

// A file size limit cuts the append short too; the file is as it was.
// Whether or not the caller ignores SIGXFSZ: a write at the limit
// fails with EFBIG, and the call says so rather than dying.
TEST_F(StateFiles, AWriteCutShortByTheFileSizeLimitIsTakenBack)
{
    const std::string records(1000, 'x');
    for (const auto &[what, room] : {std::pair{"ignored", 10}, {"by default", 10},
                                     {"ignored, at the limit", 0}, {"by default, at the limit", 0}}) {
        const bool ignored = std::string(what).starts_with("ignored");
        const int extra = room;   // clang 14 captures no structured binding
        removeTree(state_);
        ok({"fpBTrace", "1"});
        ASSERT_EQ(writeFile(state_ + "/records", records + "\n"), 0);
        const std::string open = readFile(state_ + "/open");
        const Outcome outcome = ptAt(state_, {"fpETrace", "1"}, [ignored, extra] {
            if (ignored)
                signal(SIGXFSZ, SIG_IGN);   // kept across the exec
            const rlim_t size = 1001 + static_cast<rlim_t>(extra);
            const rlimit limit{size, size};
            return setrlimit(RLIMIT_FSIZE, &limit);
        });
        EXPECT_EQ(outcome.status, 0) << what;
        EXPECT_EQ(outcome.out, "") << what;
        EXPECT_EQ(outcome.err, "libpt: cannot append to records: File too large\n") << what;
        EXPECT_EQ(readFile(state_ + "/records"), records + "\n") << what;
        EXPECT_EQ(readFile(state_ + "/open"), open) << what;
        EXPECT_TRUE(contains(readFile(state_ + "/perf.log"), " fpETrace 1 failed\n")) << what;
    }
}

// Files someone else owns are not ours to read or extend, whoever put
// them there: each use refuses them in one line and leaves them alone.
TEST_F(StateFiles, StateFilesOfAnotherOwnerAreRefused)
{
    const struct {
        const char *file;
        const char *content;
        std::vector<std::vector<std::string>> uses;
    } cases[] = {
        {"records", "trace5 1000000 1\n", {{"fpShowPerformance"}, {"fpSample", "1"}}},
        {"open", "", {{"fpBTrace", "2"}, {"fpETrace", "2"}}},
        {"symbols", "10 4 good\n", {{"fpShowSymbols"}, {"fpEnterSymbols"}}},
        {"perf.log", "2026-01-01T00:00:00.000Z fpBTrace 5 started\n", {{"fpShowLog"}}},
    };
    for (const auto &c : cases) {
        removeTree(state_);
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
        const std::string path = state_ + "/" + c.file;
        ASSERT_EQ(writeFile(path, c.content), 0);
        ASSERT_EQ(chown(path.c_str(), 1000, 1000), 0);
        for (const auto &use : c.uses) {
            const Outcome outcome = run(use);
            const std::string says = std::string(c.file) + ", " + use[0] + ": " + describe(outcome);
            EXPECT_EQ(outcome.out, "") << says;
            EXPECT_TRUE(contains(outcome.err, "libpt: " + std::string(c.file)
                                                  + " is not owned by the effective user; refused\n"))
                << says;
            EXPECT_EQ(readFile(path), c.content) << says;
        }
    }
}

// The fourth field of an open measurement is a boot ID or damage: any
// other text, one a character longer or shorter, far longer than the
// field holds, or empty, makes the line skipped, never "begun before a
// restart", whether or not the call knows the running boot.
TEST_F(StateFiles, AnOpenLineWithoutABootIdsShapeIsDamage)
{
    const std::string boot = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
    std::string upper = boot;
    for (char &c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string undashed = boot;
    undashed[8] = '0';
    std::string pastF = boot;   // hex has no `g`
    pastF[0] = 'g';
    const std::string fields[] = {
        boot + "0", boot.substr(1), upper, undashed, pastF, std::string(36, 'z'), boot + boot,
        std::string(5000, 'a'), "-", "",
    };
    for (const std::string &field : fields) {
        removeTree(state_);
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
        ASSERT_EQ(writeFile(state_ + "/open", "4 1 1 " + field + "\n"), 0);
        const Outcome ended = run({"fpETrace", "4"});
        const std::string says = field.substr(0, 40) + ": " + describe(ended);
        EXPECT_EQ(ended.err, "libpt: open: skipped 1 damaged line\n"
                             "libpt: fpETrace: measurement 4 is not open\n")
            << says;
        // Nor when the running boot is not asked for, as by a destroy.
        ASSERT_EQ(writeFile(state_ + "/open", "4 1 1 " + field + "\n"), 0);
        const Outcome destroyed = run({"fpDestroy"});
        EXPECT_EQ(destroyed.err, "libpt: open: skipped 1 damaged line\n") << says;
        EXPECT_TRUE(destroyed.out.starts_with("Destroyed: 0 open measurements ")) << says
                                                                               << destroyed.out;
    }
    // The field as it should be: the measurement ends.
    ASSERT_EQ(writeFile(state_ + "/open", "4 1 1 " + boot + "\n"), 0);
    EXPECT_TRUE(run({"fpETrace", "4"}).out.starts_with("Measurement 4: "));
}

// A start of a trace out of range, or a two-field line other than a
// close, is damage too: skipped, and the lines around it count.
TEST_F(StateFiles, OpenLinesOfNoTraceOrNoCloseAreDamage)
{
    const std::string boot = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
    const std::string start = "4 1 1 " + boot + "\n";
    for (const std::string &open : {"0 1 1 " + boot + "\n" + start, "129 1 1 " + boot + "\n" + start,
                                    start + "4 xyz\n", start + "4 closed \n", start + "4\n"}) {
        removeTree(state_);
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
        ASSERT_EQ(writeFile(state_ + "/open", open), 0);
        const Outcome ended = run({"fpETrace", "4"});
        EXPECT_EQ(ended.err, "libpt: open: skipped 1 damaged line\n") << open;
        EXPECT_TRUE(ended.out.starts_with("Measurement 4: ")) << open << describe(ended);
    }
}

// A restrictive umask leaves the modes as documented: the directory
// 0700, its files 0600, pt.prom 0644 for the collector.
TEST_F(StateFiles, ModesHoldWhateverTheUmask)
{
    const std::string textfiles = dir_ + "/textfiles";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    const auto masked = [] {
        umask(0777);
        return 0;
    };
    const auto run = [&](const std::vector<std::string> &command) {
        const Outcome outcome = runProgram(PT_BINARY, command,
                                           {"PT_STATE_DIR=" + state_, "LD_LIBRARY_PATH=" PT_STANDIN_DIR,
                                            "PT_TEXTFILE_DIR=" + textfiles},
                                           masked);
        EXPECT_EQ(outcome.err, "") << command[0];
    };
    for (const std::vector<std::string> &command :
         std::vector<std::vector<std::string>>{{"fpBTrace", "1"}, {"fpBTrace", "2"}, {"fpETrace", "1"},
                                               {"fpEnterSymbols"}, {"fpSample", "1"}})
        run(command);
    // An empty log without its mode, as a call killed before it set the
    // mode leaves it, gets it from the next call too, which opens the log
    // ahead of its lock.
    const std::string log = state_ + "/perf.log";
    ASSERT_EQ(truncate(log.c_str(), 0), 0);
    ASSERT_EQ(chmod(log.c_str(), 0), 0);
    run({"fpBTrace", "3"});
    const struct {
        std::string path;
        mode_t mode;
    } cases[] = {
        {state_, 0700},
        {state_ + "/open", 0600},
        {state_ + "/records", 0600},
        {state_ + "/perf.log", 0600},
        {state_ + "/symbols", 0600},
        {state_ + "/totals", 0600},
        {textfiles + "/pt.prom", 0644},
    };
    for (const auto &c : cases) {
        struct stat st;
        ASSERT_EQ(stat(c.path.c_str(), &st), 0) << c.path;
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.path;
    }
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
