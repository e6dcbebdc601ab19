// The Prometheus view as writers meet it: a textfile directory whose
// file system is frozen, several state directories pointed at one
// textfile directory, and totals that no longer match their records.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "exposition.h"
#include "loop_device.h"
#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Strings = std::vector<std::string>;

constexpr int kSkip = 77;

// Kept across the exec: a call that hangs fails instead of stalling.
int alarmed()
{
    alarm(20);
    return 0;
}

std::string canonical(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

class View : public StandInFixture {
protected:
    static Strings envFor(const std::string &state, const std::string &textfiles)
    {
        Strings environment{"PT_STATE_DIR=" + state, "LD_LIBRARY_PATH=" PT_STANDIN_DIR};
        if (!textfiles.empty())
            environment.push_back("PT_TEXTFILE_DIR=" + textfiles);
        return environment;
    }

    static Outcome run(const Strings &argv, const std::string &state, const std::string &textfiles)
    {
        return runProgram(PT_BINARY, argv, envFor(state, textfiles), alarmed);
    }

    static std::string agreement(const std::string &state, const std::string &textfiles)
    {
        return disagreement(readFile(state + "/records"), readFile(textfiles + "/pt.prom"));
    }

    std::string textfiles(const char *name = "textfiles") const
    {
        const std::string path = dir_ + "/" + name;
        EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
        return path;
    }
};

// Runs `body` in a child with a scratch ext4 mounted on `mnt`, made with
// `options`, in a mount namespace of its own. Skips where there are no
// loop devices.
Outcome onScratchExt4(const std::string &image, const std::string &mnt, const Strings &options,
                      const std::function<int()> &body)
{
    return runInChild([&] {
        if (access("/dev/loop-control", R_OK | W_OK) != 0 || privateMounts() != 0)
            return kSkip;
        const int loop = mountScratchExt4(image, mnt, options);
        if (loop < 0)
            return kSkip;
        const int status = body();
        const int unmounted = umount(mnt.c_str());
        close(loop);   // the last reference: the device detaches itself
        return unmounted == 0 ? status : 99;
    });
}

// Whether process `pid` waits to write to a frozen file system: asleep
// uninterruptibly on the freeze's semaphore (a sync elsewhere sleeps so
// too, but not there).
bool blocked(int pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string stat = readFile(proc + "/stat");
    const size_t end = stat.rfind(')');
    return end != std::string::npos && stat.compare(end, 4, ") D ") == 0
           && readFile(proc + "/wchan") == "percpu_rwsem_wait";
}

// A frozen file system (as a snapshot backup freezes it) holds up the
// writer of the view on it, and nothing else: not the state lock, not a
// call without the view, not a call whose view is elsewhere.
TEST_F(View, AFrozenTextfileFileSystemHoldsUpItsOwnWriterAlone)
{
    const std::string mnt = dir_ + "/mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string other = textfiles("other");
    const std::string elsewhere = textfiles("elsewhere");
    const std::string state2 = dir_ + "/state2";
    const Outcome frozen = onScratchExt4(dir_ + "/ext4.img", mnt, {}, [&] {
        const std::string frozenDir = mnt + "/textfiles";
        if (mkdir(frozenDir.c_str(), 0755) != 0 || run({"fpSample", "1"}, state_, frozenDir).status != 0)
            return 1;
        struct Thaw {
            int fd;
            void now()
            {
                if (fd >= 0 && ioctl(fd, FITHAW, 0) != 0)
                    std::fprintf(stderr, "cannot thaw the scratch file system\n");
                if (fd >= 0)
                    close(fd);
                fd = -1;
            }
            ~Thaw() { now(); }
        } thaw{open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (thaw.fd < 0 || ioctl(thaw.fd, FIFREEZE, 0) != 0) {
            thaw.fd = -1;
            return kSkip;
        }
        const int writer = startProgram(PT_BINARY, {"fpSample", "1"}, envFor(state_, frozenDir));
        for (int tries = 0; tries < 2000 && !blocked(writer); ++tries)
            usleep(10000);
        if (!blocked(writer)) {
            std::fprintf(stderr, "the view's writer never waited on the frozen file system\n");
            kill(writer, SIGKILL);
            return 2;
        }
        // Free for others while it waits: it may still be leaving it.
        const int dir = open(state_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        bool lockFree = false;
        for (int tries = 0; tries < 500 && dir >= 0 && !lockFree; ++tries)
            lockFree = flock(dir, LOCK_EX | LOCK_NB) == 0 || usleep(10000) != 0;
        close(dir);
        if (!lockFree)
            std::fprintf(stderr, "the state lock is held through the freeze\n");
        struct Call {
            const char *what;
            std::string state, textfiles;
        };
        const Call calls[] = {
            {"without the view", state_, ""},
            {"with the view on the frozen one too", state_, frozenDir},
            {"with the view elsewhere", state_, elsewhere},
            {"of another state directory with the view elsewhere", state2, other},
        };
        int failures = 0;
        for (const Call &c : calls) {
            const Outcome began = run({"fpBTrace", "4"}, c.state, c.textfiles);
            const Outcome ended = run({"fpETrace", "4"}, c.state, c.textfiles);
            if (began.status != 0 || ended.status != 0 || !ended.out.starts_with("Measurement 4: ")
                || ended.err != "") {
                std::fprintf(stderr, "a round %s: status %d, %s%s", c.what, ended.status,
                             ended.out.c_str(), ended.err.c_str());
                ++failures;
            }
        }
        // A purge waits for its own view's file system alone.
        const Outcome purged = run({"fpPurgePerformance"}, state2, other);
        if (purged.out != "Performance data purged.\n" || purged.err != "") {
            std::fprintf(stderr, "a purge with the view elsewhere: status %d, %s%s", purged.status,
                         purged.out.c_str(), purged.err.c_str());
            ++failures;
        }
        if (const std::string wrong = agreement(state2, other); !wrong.empty()) {
            std::fprintf(stderr, "the other state directory's view:\n%s", wrong.c_str());
            ++failures;
        }
        thaw.now();
        int status;
        if (waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "the view's writer failed after the thaw\n");
            ++failures;
        }
        // It went on until the records stopped changing: the rounds made
        // while it waited are in its view too.
        if (const std::string wrong = agreement(state_, frozenDir); !wrong.empty()) {
            std::fprintf(stderr, "the thawed view:\n%s", wrong.c_str());
            ++failures;
        }
        return lockFree && failures == 0 ? 0 : 3;
    });
    if (frozen.status == kSkip)
        GTEST_SKIP() << "no loop devices or no freeze here";
    EXPECT_EQ(frozen.status, 0) << frozen.err;
}

// Three state directories write into one textfile directory at once,
// `kRounds` records each, while a reader reads pt.prom as fast as it
// can. `removing` takes pt.prom away now and then during the first half
// of the rounds, as a clean-up would, so that each removal starts a new
// race to own it. Returns each call's outcome, by state directory.
std::vector<std::vector<Outcome>> race(const std::vector<std::string> &states, const std::string &shared,
                                       bool removing)
{
    constexpr int kRounds = 40;
    const std::string file = shared + "/pt.prom";
    std::atomic<bool> done{false};
    std::atomic<int> calls{0}, broken{0};
    std::thread reader([&] {
        while (!done) {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            std::string text;
            char buffer[65536];
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
                text.append(buffer, static_cast<size_t>(n));
            close(fd);
            broken += !text.ends_with("\n")
                      || !contains(text, "\n# TYPE pt_measurement_last_end_timestamp_seconds gauge\n");
        }
    });
    std::thread remover([&] {
        while (removing && !done && calls < kRounds * 3 / 2) {
            unlink(file.c_str());
            usleep(3000);
        }
    });
    std::vector<std::vector<Outcome>> outcomes(states.size());
    std::vector<std::thread> writers;
    for (size_t i = 0; i < states.size(); ++i)
        writers.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                outcomes[i].push_back(
                    runProgram(PT_BINARY, {"fpSample", "1"},
                               {"PT_STATE_DIR=" + states[i], "LD_LIBRARY_PATH=" PT_STANDIN_DIR,
                                "PT_TEXTFILE_DIR=" + shared},
                               alarmed));
                ++calls;
            }
        });
    for (std::thread &writer : writers)
        writer.join();
    done = true;
    reader.join();
    remover.join();
    EXPECT_EQ(broken, 0) << "reads of an empty or partial pt.prom";
    return outcomes;
}

std::vector<std::string> statesIn(const std::string &dir)
{
    return {dir + "/state0", dir + "/state1", dir + "/state2"};
}

std::string refusal(const std::string &shared, const std::string &owner, const std::string &self)
{
    return "libpt: pt.prom in " + shared + " belongs to state directory " + canonical(owner) + ", not "
           + canonical(self) + "; pt.prom not written\n";
}

// The state directory pt.prom names as its owner, by index; -1 for none.
int ownerOf(const std::vector<std::string> &states, const std::string &prom)
{
    const std::string first = prom.substr(0, prom.find('\n') + 1);
    for (size_t i = 0; i < states.size(); ++i)
        if (first.starts_with("# pt.prom owner: ") && first.ends_with(" path " + canonical(states[i]) + "\n"))
            return static_cast<int>(i);
    return -1;
}

// The first to write owns the directory; the others are refused in one
// line each, and keep their records. No reader sees an empty or partial
// file, and the owner's counts are all there.
TEST_F(View, WritersRacingIntoOneDirectoryNeverCollide)
{
    const std::string shared = textfiles();
    const std::vector<std::string> states = statesIn(dir_);
    const auto outcomes = race(states, shared, false);
    const int owner = ownerOf(states, readFile(shared + "/pt.prom"));
    ASSERT_GE(owner, 0) << readFile(shared + "/pt.prom").substr(0, 200);
    EXPECT_EQ(agreement(states[owner], shared), "");
    for (size_t i = 0; i < states.size(); ++i) {
        const std::string refused = refusal(shared, states[owner], states[i]);
        for (const Outcome &o : outcomes[i]) {
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(o.out.starts_with("Sample program: 1 unit in ")) << o.out;
            EXPECT_EQ(o.err, static_cast<int>(i) == owner ? "" : refused) << "state directory " << i;
        }
        EXPECT_EQ(lines(readFile(states[i] + "/records")), outcomes[i].size())
            << "records kept by state directory " << i;
    }
}

// pt.prom taken away again and again while three state directories
// write: each time one of them takes it, and the others are refused; no
// write of one spoils another's.
TEST_F(View, OwnersChangingNeverCollide)
{
    const std::string shared = textfiles();
    const std::vector<std::string> states = statesIn(dir_);
    const auto outcomes = race(states, shared, true);
    for (size_t i = 0; i < states.size(); ++i)
        for (const Outcome &o : outcomes[i]) {
            EXPECT_EQ(o.status, 0);
            bool clean = o.err.empty();
            for (size_t other = 0; other < states.size(); ++other)
                clean |= other != i && o.err == refusal(shared, states[other], states[i]);
            EXPECT_TRUE(clean) << "state directory " << i << ": " << o.err;
        }
    const int owner = ownerOf(states, readFile(shared + "/pt.prom"));
    ASSERT_GE(owner, 0) << readFile(shared + "/pt.prom").substr(0, 200);
    EXPECT_EQ(agreement(states[owner], shared), "");
}

// What a state directory does with a pt.prom it finds: takes it over,
// saying so once, when it has no owner or its owner is gone; refuses it,
// keeping its record, when it belongs to another, and says so too when
// another call holds the totals and leaves the writing to it.
TEST_F(View, APtPromIsTakenOverOnlyFromAnOwnerThatIsGone)
{
    const std::string shared = textfiles();
    const std::string file = shared + "/pt.prom";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    // Another state directory, once with a newline in its name.
    const std::string another = dir_ + "/another";
    const std::string strange = dir_ + "/an\nother";
    ASSERT_EQ(mkdir(another.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(strange.c_str(), 0700), 0);
    // A file where the parent of a state directory was.
    const std::string aFile = canonical(dir_) + "/file";
    ASSERT_EQ(writeFile(aFile, ""), 0);
    const auto line = [](const std::string &path, long long inodeShift = 0, long long deviceShift = 0,
                         const std::string &written = "") {
        struct stat st;
        if (stat(path.c_str(), &st) != 0)
            st = {};
        return "# pt.prom owner: device " + std::to_string(static_cast<long long>(st.st_dev) + deviceShift)
               + " inode " + std::to_string(static_cast<long long>(st.st_ino) + inodeShift) + " path "
               + (written.empty() ? path : written) + "\n";
    };
    const std::string self = canonical(state_);
    const std::string where = "libpt: pt.prom in " + shared + " ";
    const std::string taken = "; taken over by state directory " + self + "\n";
    const std::string today = "# HELP pt_measurement_duration_seconds Durations of finished measurements, by name.\n";
    struct Case {
        const char *what;
        std::string found;   // pt.prom as found
        std::string said;    // what the first record says
    };
    const std::vector<Case> cases{
        {"no owner line", today, where + "had no owner" + taken},
        {"an empty file", "", where + "had no owner" + taken},
        {"its owner gone", "# pt.prom owner: device 1 inode 2 path /nonexistent/state\n" + today,
         where + "belonged to state directory /nonexistent/state, which no longer exists" + taken},
        {"its owner's path another directory", line(canonical(another), 1) + today,
         where + "belonged to state directory " + canonical(another) + ", which is now another directory" + taken},
        {"its owner's parent now a file", "# pt.prom owner: device 1 inode 2 path " + aFile + "/state\n" + today,
         where + "belonged to state directory " + aFile + "/state, which no longer exists" + taken},
        {"its owner's inode on another device", line(canonical(another), 0, 1) + today,
         where + "belonged to state directory " + canonical(another) + ", which is now another directory" + taken},
        {"an owner path with a NUL", line(canonical(another), 0, 0, canonical(another) + "\\x00") + today,
         where + "had no owner" + taken},
        {"ours", line(self), ""},
        {"another's", line(canonical(another)) + today,
         where + "belongs to state directory " + canonical(another) + ", not " + self + "; pt.prom not written\n"},
        {"another's, with a newline in its name",
         line(canonical(strange)).replace(line(canonical(strange)).find("an\nother"), 8, "an\\x0aother") + today,
         where + "belongs to state directory " + canonical(dir_) + "/an\\x0aother, not " + self
             + "; pt.prom not written\n"},
    };
    size_t recorded = 0;
    for (const Case &c : cases) {
        ASSERT_EQ(writeFile(file, c.found), 0);
        const bool refused = c.said.ends_with("not written\n");
        // The second call finds the totals held, as by another writer.
        for (int call = 0; call < 3; ++call) {
            const int totals = call == 1 ? open((state_ + "/totals").c_str(), O_RDONLY | O_CLOEXEC) : -1;
            ASSERT_TRUE(call != 1 || flock(totals, LOCK_EX) == 0) << c.what;
            const Outcome sampled = run({"fpSample", "1"}, state_, shared);
            if (totals >= 0)
                close(totals);
            ++recorded;
            EXPECT_TRUE(sampled.out.starts_with("Sample program: ")) << c.what;
            EXPECT_EQ(sampled.err, call == 0 || refused ? c.said : "") << c.what << ", call " << call;
        }
        EXPECT_EQ(lines(readFile(state_ + "/records")), recorded) << c.what << ": records kept";
        if (refused) {
            EXPECT_EQ(readFile(file), c.found) << c.what << ": left as it was";
        } else {
            EXPECT_TRUE(readFile(file).starts_with(line(self))) << c.what << "\n" << readFile(file);
            EXPECT_EQ(agreement(state_, shared), "") << c.what;
        }
    }
}

// Two state directories with the same inode number on two file systems
// (the first directory made on each of two fresh tmpfs) are two owners:
// the second is refused and the first's pt.prom stays as it was.
TEST_F(View, TheSameInodeOnAnotherFileSystemIsAnotherOwner)
{
    const std::string shared = textfiles();
    const Outcome outcome = runInChild([&] {
        const std::string a = dir_ + "/a", b = dir_ + "/b";
        if (mkdir(a.c_str(), 0700) != 0 || mkdir(b.c_str(), 0700) != 0 || privateMounts() != 0
            || mount("tmpfs", a.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0
            || mount("tmpfs", b.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0
            || mkdir((a + "/state").c_str(), 0700) != 0 || mkdir((b + "/state").c_str(), 0700) != 0)
            return 2;
        struct stat first, second;
        if (stat((a + "/state").c_str(), &first) != 0 || stat((b + "/state").c_str(), &second) != 0)
            return 2;
        if (first.st_ino != second.st_ino)
            return kSkip;
        const Outcome owned = run({"fpSample", "1"}, a + "/state", shared);
        const std::string prom = readFile(shared + "/pt.prom");
        const Outcome other = run({"fpSample", "1"}, b + "/state", shared);
        std::printf("%s%s%s", owned.err.c_str(), other.err.c_str(),
                    readFile(shared + "/pt.prom") == prom ? "" : "pt.prom rewritten\n");
        return 0;
    });
    if (outcome.status == kSkip)
        GTEST_SKIP() << "two fresh tmpfs gave their first directories different inodes";
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "libpt: pt.prom in " + shared + " belongs to state directory "
                               + canonical(dir_) + "/a/state, not " + canonical(dir_)
                               + "/b/state; pt.prom not written\n");
}

// A purge whose pt.prom belongs to another state directory removes the
// records but cannot empty the view: it is not told as done, and its log
// line says so.
TEST_F(View, APurgeWhoseViewIsAnothersIsNotTold)
{
    const std::string shared = textfiles();
    const std::string another = dir_ + "/another";
    ASSERT_EQ(run({"fpSample", "1"}, another, shared).err, "");
    const std::string prom = readFile(shared + "/pt.prom");
    ASSERT_EQ(run({"fpSample", "1"}, state_, "").err, "");
    const Outcome purged = run({"fpPurgePerformance"}, state_, shared);
    EXPECT_EQ(purged.out, "");
    EXPECT_EQ(purged.err, refusal(shared, another, state_));
    EXPECT_EQ(readFile(shared + "/pt.prom"), prom);
    EXPECT_EQ(readFile(state_ + "/records"), "");
    EXPECT_TRUE(readFile(state_ + "/perf.log").ends_with(" fpPurgePerformance - removed; view failed\n"))
        << readFile(state_ + "/perf.log");
}

// A state directory whose path is as long as a path can be, each byte
// of it but the slashes escaped in the owner line: the line is written
// whole, and read back as this directory's own.
TEST_F(View, TheLongestStateDirectoryPathIsReadBackAsItsOwner)
{
    const std::string shared = textfiles();
    const std::string top = canonical(dir_) + "/deep";
    std::string state = top;
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    while (state.size() < PATH_MAX - 1) {
        const size_t left = PATH_MAX - 1 - state.size();
        // 255 bytes a name at most, and never one byte left for the last.
        const size_t name = left > 256 ? (left == 257 ? 254 : 255) : left - 1;
        state += "/" + std::string(name, '\x01');
        if (state.size() < PATH_MAX - 1) {
            ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        }
    }
    ASSERT_EQ(state.size(), PATH_MAX - 1u);
    std::string escaped;
    for (unsigned char c : state) {
        char piece[8];
        std::snprintf(piece, sizeof piece, c >= 0x20 && c < 0x7f && c != '\\' ? "%c" : "\\x%02x", c);
        escaped += piece;
    }
    for (int call = 0; call < 2; ++call) {
        const Outcome sampled = run({"fpSample", "1"}, state, shared);
        EXPECT_TRUE(sampled.out.starts_with("Sample program: ")) << sampled.out;
        EXPECT_TRUE(sampled.err.empty()) << "call " << call << ": " << sampled.err.substr(0, 200);
    }
    struct stat st;
    ASSERT_EQ(stat(state.c_str(), &st), 0);
    const std::string prom = readFile(shared + "/pt.prom");
    const std::string owner = prom.substr(0, prom.find('\n') + 1);
    const std::string expected = "# pt.prom owner: device " + std::to_string(st.st_dev) + " inode "
                                 + std::to_string(st.st_ino) + " path " + escaped + "\n";
    // Told apart where they first differ: the lines are 16 KB long.
    size_t differ = 0;
    while (differ < owner.size() && differ < expected.size() && owner[differ] == expected[differ])
        ++differ;
    EXPECT_TRUE(owner == expected) << owner.size() << " bytes against " << expected.size() << ", from byte "
                                   << differ << ": " << owner.substr(differ, 40);
    EXPECT_TRUE(contains(prom, "\n" + countSeries("sample") + " 2\n"));
    // Its files' paths are longer than a path may be: rm works below it.
    EXPECT_EQ(runProgram("/bin/rm", {"rm", "-rf", top}, {}).status, 0);
}

// Totals edited by hand, their stamp kept: their own invariants give
// them away, and they are rebuilt from the records.
TEST_F(View, ForgedTotalsAreRebuilt)
{
    const std::string shared = textfiles();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run({"fpSample", "1"}, state_, shared).err, "");
    std::string totals = readFile(state_ + "/totals");
    const size_t at = totals.find("\nsample 3 ");
    ASSERT_NE(at, std::string::npos) << totals;
    totals.replace(at, 10, "\nsample 1000 ");
    ASSERT_EQ(writeFile(state_ + "/totals", totals), 0);
    ASSERT_EQ(chmod((state_ + "/totals").c_str(), 0600), 0);
    EXPECT_EQ(run({"fpSample", "1"}, state_, shared).err, "");
    EXPECT_EQ(agreement(state_, shared), "");
    EXPECT_EQ(valueOf(readFile(shared + "/pt.prom"),
                      "pt_measurement_duration_seconds_bucket{measurement=\"sample\",le=\"+Inf\"}"),
              "4");
}

// Totals that no longer match the records, in the ways a stamp of whole
// seconds hides best: on ext4 with 128-byte inodes, whose times have no
// nanoseconds. Each is caught, and pt.prom agrees with the records.
TEST_F(View, StaleTotalsAreCaughtOnWholeSecondTimes)
{
    const std::string mnt = dir_ + "/mnt";
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    const std::string shared = textfiles();
    const Outcome stale = onScratchExt4(dir_ + "/ext4.img", mnt, {"-I", "128"}, [&] {
        const std::string state = mnt + "/state";
        const std::string records = state + "/records";
        const auto second = [&] {
            struct stat st;
            return stat(records.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
        };
        struct Case {
            const char *what;
            std::function<int()> change;   // 0 done, 1 try again (a second passed), -1 failed
        };
        const std::vector<Case> cases{
            // Into the last tally, past the line that seals them.
            {"totals cut short by a few bytes",
             [&] {
                 const std::string totals = readFile(state + "/totals");
                 const size_t sealed = totals.rfind('\n', totals.size() - 2) + 1;
                 return truncate((state + "/totals").c_str(), static_cast<off_t>(sealed) - 3) == 0 ? 0 : -1;
             }},
            {"a same-size edit of records in a later second, its modification time put back",
             [&] {
                 struct stat st;
                 if (stat(records.c_str(), &st) != 0)
                     return -1;
                 while (time(nullptr) <= st.st_mtim.tv_sec)
                     usleep(20000);
                 std::string text = readFile(records);
                 text[text.find(' ') + 1] = text[text.find(' ') + 1] == '9' ? '8' : '9';
                 const int fd = open(records.c_str(), O_WRONLY | O_CLOEXEC);
                 const timespec times[2] = {st.st_atim, st.st_mtim};
                 const bool written = fd >= 0 && pwrite(fd, text.data(), text.size(), 0)
                                                     == static_cast<ssize_t>(text.size());
                 if (fd >= 0)
                     close(fd);
                 return written && utimensat(AT_FDCWD, records.c_str(), times, 0) == 0 ? 0 : -1;
             }},
            {"an append while the view is off, in the same second",
             [&] {
                 const time_t before = second();
                 if (run({"fpSample", "1"}, state, "").status != 0)
                     return -1;
                 return second() == before ? 0 : 1;
             }},
        };
        int failures = 0;
        for (const Case &c : cases) {
            int changed = 1;
            for (int attempt = 0; attempt < 5 && changed == 1; ++attempt) {
                const std::string rm = "rm -rf '" + state + "'";
                if (std::system(rm.c_str()) != 0)
                    return 1;
                for (int i = 0; i < 3; ++i)
                    if (run({"fpSample", "1"}, state, shared).status != 0)
                        return 2;
                const time_t last = second();
                changed = c.change();
                // The next record must fall in the same second as the change.
                if (changed == 0 && !contains(c.what, "later second") && second() != last)
                    changed = 1;
            }
            const Outcome next = run({"fpSample", "1"}, state, shared);
            const std::string wrong = agreement(state, shared);
            if (changed != 0 || next.status != 0 || next.err != "" || !wrong.empty()) {
                std::fprintf(stderr, "%s: %s%s", c.what, next.err.c_str(), wrong.c_str());
                ++failures;
            }
        }
        return failures == 0 ? 0 : 3;
    });
    if (stale.status == kSkip)
        GTEST_SKIP() << "no loop devices here";
    EXPECT_EQ(stale.status, 0) << stale.err;
}

// Every name there is, each with the largest figures a record can hold:
// the view fits, and promtool finds it whole.
TEST_F(View, AllNamesFitAndAreWhole)
{
    const std::string shared = textfiles();
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    std::string records;
    for (int n = 1; n <= 128; ++n)
        records += "trace" + std::to_string(n) + " 18446744073709551615 18446744073709551615\n";
    ASSERT_EQ(writeFile(state_ + "/records", records), 0);
    ASSERT_EQ(chmod((state_ + "/records").c_str(), 0600), 0);
    const Outcome sampled = run({"fpSample", "1"}, state_, shared);
    EXPECT_EQ(sampled.err, "");
    const std::string prom = readFile(shared + "/pt.prom");
    EXPECT_EQ(agreement(state_, shared), "");
    EXPECT_TRUE(contains(prom, "\npt_measurement_last_end_timestamp_seconds{measurement=\"trace128\"} "
                               "18446744073.709551615\n"));
    if (access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
    expectPromtoolAccepts(shared + "/pt.prom");
}


// Seconds as pt.prom writes them: nine decimals, exactly.
std::string seconds(unsigned __int128 ns)
{
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%09llu", static_cast<unsigned long long>(ns / 1000000000),
                  static_cast<unsigned long long>(ns % 1000000000));
    return text;
}

// An `le` label in nanoseconds: seconds with at most nine decimals.
std::uint64_t boundNs(const std::string &le)
{
    const size_t point = le.find('.');
    std::string fraction = point == std::string::npos ? "" : le.substr(point + 1);
    fraction.resize(9, '0');
    return std::stoull(le.substr(0, point)) * 1000000000 + std::stoull(fraction);
}

// Where pt.prom's series disagree with the records, a line each; empty
// where every bucket, sum, count and latest value is what the records
// give, and no name without records is shown.
std::string seriesDisagreement(const std::string &records, const std::string &exposition)
{
    struct Kept {
        std::vector<std::uint64_t> values;
        unsigned __int128 sum = 0;
        std::uint64_t lastEnd = 0;
    };
    std::map<std::string, Kept> kept;
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);) {
        char name[16];
        unsigned long long ns, wall;
        if (std::sscanf(line.c_str(), "%15s %llu %llu", name, &ns, &wall) == 3) {
            kept[name].values.push_back(ns);
            kept[name].sum += ns;
            kept[name].lastEnd = wall;
        }
    }
    std::string wrong;
    std::istringstream shown(exposition);
    for (std::string line; std::getline(shown, line);) {
        const size_t open = line.find("{measurement=\""), close = line.find("} ");
        if (line.starts_with("#") || open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string metric = line.substr(0, open);
        const size_t nameEnd = line.find('"', open + 14);
        const std::string name = line.substr(open + 14, nameEnd - open - 14);
        const std::string value = line.substr(close + 2);
        const auto found = kept.find(name);
        if (found == kept.end()) {
            wrong += "shown without records: " + line + "\n";
            continue;
        }
        const Kept &k = found->second;
        std::string expected;
        if (metric == "pt_measurement_duration_seconds_bucket") {
            const size_t le = line.find(",le=\"") + 5;
            const std::string bound = line.substr(le, line.find('"', le) - le);
            size_t below = k.values.size();
            if (bound != "+Inf")
                below = std::count_if(k.values.begin(), k.values.end(),
                                      [&](std::uint64_t v) { return v <= boundNs(bound); });
            expected = std::to_string(below);
        } else if (metric == "pt_measurement_duration_seconds_sum") {
            expected = seconds(k.sum);
        } else if (metric == "pt_measurement_duration_seconds_count") {
            expected = std::to_string(k.values.size());
        } else if (metric == "pt_measurement_last_duration_seconds") {
            expected = seconds(k.values.back());
        } else if (metric == "pt_measurement_last_end_timestamp_seconds") {
            expected = seconds(k.lastEnd);
        }
        if (value != expected)
            wrong += line + ", the records give " + expected + "\n";
    }
    return wrong + disagreement(records, exposition);
}

// Totals damaged by accident (cut short, torn by a crash between an
// update's bytes and the last one's, a byte changed and not sealed
// again) are rebuilt: every series of pt.prom is what the records give.
// Some of these keep every rule a tally obeys, and only the seal tells.
TEST_F(View, AccidentallyDamagedTotalsAreRebuilt)
{
    // The latest line of trace1's tally, its fields as they are written.
    const auto trace1 = [](const std::string &totals, std::vector<std::string> &fields) {
        const size_t start = totals.find("\ntrace1 ") + 1;
        const size_t end = totals.find('\n', start);
        std::istringstream line(totals.substr(start, end - start));
        fields.clear();
        for (std::string field; line >> field;)
            fields.push_back(field);
        return std::pair{start, end};
    };
    // Changes a field of trace1's tally, leaving the seal as it was.
    const auto edited = [&](std::string totals, const std::vector<std::pair<size_t, const char *>> &changes) {
        std::vector<std::string> fields;
        const auto [start, end] = trace1(totals, fields);
        for (const auto &[field, text] : changes)
            fields[field] = text;
        std::string line;
        for (const std::string &field : fields)
            line += (line.empty() ? "" : " ") + field;
        return totals.replace(start, end - start, line);
    };
    // The tally's fields: name, count, sum, latest duration, its end time,
    // then the buckets; 1.25 to 1.6 ms and 1.6 to 2 ms are the 33rd and
    // the 34th.
    const struct {
        const char *what;
        std::function<std::string(const std::string &before, const std::string &after)> damage;
    } cases[] = {
        {"cut after a whole line, the seal and the last tally gone",
         [](const std::string &, const std::string &after) {
             const size_t seal = after.rfind('\n', after.size() - 2);
             return after.substr(0, after.rfind('\n', seal - 1) + 1);
         }},
        {"cut within a line", [](const std::string &, const std::string &after) {
             return after.substr(0, after.size() / 2);
         }},
        {"torn: the new stamp over the old tallies",
         [](const std::string &before, const std::string &after) {
             const size_t stamp = after.find('\n') + 1;
             return after.substr(0, stamp) + before.substr(stamp);
         }},
        {"torn: the new bytes over the old up to the old seal",
         [](const std::string &before, const std::string &after) {
             const size_t seal = before.rfind('\n', before.size() - 2) + 1;
             return after.substr(0, seal) + before.substr(seal);
         }},
        {"the latest duration changed, in the same bucket",
         [&](const std::string &, const std::string &after) { return edited(after, {{3, "1800000"}}); }},
        {"the latest end time changed",
         [&](const std::string &, const std::string &after) { return edited(after, {{4, "1000000000000000009"}}); }},
        {"a record moved to the bucket below, every rule kept",
         [&](const std::string &, const std::string &after) {
             return edited(after, {{5 + 32, "3"}, {5 + 33, "2"}});
         }},
    };
    int round = 0;
    for (const auto &c : cases) {
        // A state directory and a view of their own each time.
        const std::string state = dir_ + "/state" + std::to_string(++round);
        const std::string shared = textfiles(("textfiles" + std::to_string(round)).c_str());
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        ASSERT_EQ(writeFile(state + "/records",
                            "trace1 1500000 1000000000000000001\ntrace1 1600000 1000000000000000002\n"
                            "trace1 1700000 1000000000000000003\ntrace1 1800000 1000000000000000004\n"
                            "trace1 1900000 1000000000000000005\ntrace2 30000 1000000000000000006\n"),
                  0);
        ASSERT_EQ(chmod((state + "/records").c_str(), 0600), 0);
        ASSERT_EQ(run({"fpSample", "1"}, state, shared).err, "");
        const std::string before = readFile(state + "/totals");
        ASSERT_EQ(run({"fpSample", "1"}, state, shared).err, "");
        const std::string after = readFile(state + "/totals");
        std::vector<std::string> fields;
        trace1(after, fields);
        ASSERT_EQ(fields.size(), 5u + 91u) << after;
        ASSERT_EQ(fields[3] + " " + fields[5 + 32] + " " + fields[5 + 33], "1900000 2 3") << after;
        const std::string damaged = c.damage(before, after);
        ASSERT_NE(damaged, after) << c.what;
        ASSERT_EQ(writeFile(state + "/totals", damaged), 0);
        ASSERT_EQ(chmod((state + "/totals").c_str(), 0600), 0);
        EXPECT_EQ(run({"fpSample", "1"}, state, shared).err, "") << c.what;
        EXPECT_EQ(seriesDisagreement(readFile(state + "/records"), readFile(shared + "/pt.prom")), "")
            << c.what << ", the totals damaged to:\n" << damaged;
    }
}


// The `le` bounds of pt.prom in nanoseconds, name by name in the order
// shown, `+Inf` left out.
std::map<std::string, std::vector<std::uint64_t>> boundsShown(const std::string &exposition)
{
    std::map<std::string, std::vector<std::uint64_t>> shown;
    std::istringstream lines(exposition);
    const std::string bucket = "pt_measurement_duration_seconds_bucket{measurement=\"";
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(bucket))
            continue;
        const size_t nameEnd = line.find('"', bucket.size());
        const size_t le = line.find(",le=\"") + 5;
        const std::string bound = line.substr(le, line.find('"', le) - le);
        if (bound != "+Inf")
            shown[line.substr(bucket.size(), nameEnd - bucket.size())].push_back(boundNs(bound));
    }
    return shown;
}

// The bounds each choice shows: every R10 step of each decade from 1 us
// to 800 s, or 1, 2.5 and 5 of each, then 1000 s.
std::vector<std::uint64_t> expectedBounds(bool fine)
{
    std::vector<std::uint64_t> bounds;
    std::uint64_t decade = 10;   // 10 ns: the steps are in hundredths
    for (int d = 0; d < 9; ++d, decade *= 10)
        for (std::uint64_t step : {100, 125, 160, 200, 250, 315, 400, 500, 630, 800})
            if (fine || step == 100 || step == 250 || step == 500)
                bounds.push_back(step * decade);
    bounds.push_back(1000000000000);
    return bounds;
}

// Records spread over every decade of the bounds and past them, some on
// a bound and some a nanosecond past one.
std::string spreadRecords()
{
    std::string records;
    std::uint64_t value = 1;
    for (int i = 0; i < 300; ++i, value = value * 1103 / 1000 + 7)
        records += "trace" + std::to_string(1 + i % 3) + " " + std::to_string(value) + " " + std::to_string(i) + "\n";
    for (const char *edge : {"0", "1000", "1250", "1251", "3150000", "3150001", "6300000000",
                             "800000000000", "1000000000000", "1000000000001"})
        records += std::string("trace4 ") + edge + " 9\n";
    return records;
}

// A state directory with spreadRecords, and totals for them once a
// record is added through the view.
void sampleSpread(const std::string &state, const std::string &textfiles)
{
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(state + "/records", spreadRecords()), 0);
    ASSERT_EQ(chmod((state + "/records").c_str(), 0600), 0);
    ASSERT_EQ(runProgram(PT_BINARY, {"fpSample", "1"},
                         {"PT_STATE_DIR=" + state, "LD_LIBRARY_PATH=" PT_STANDIN_DIR, "PT_TEXTFILE_DIR=" + textfiles},
                         alarmed)
                  .err,
              "");
}

// The totals file sealed anew after an edit, as whoever can write the
// state directory could: FNV-1a over the lines before the closing one.
std::string resealed(const std::string &totals)
{
    const std::string body = totals.substr(0, totals.rfind("end "));
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : body)
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
    char closing[32];
    std::snprintf(closing, sizeof closing, "end %016llx\n", static_cast<unsigned long long>(hash));
    return body + closing;
}

// PT_TEXTFILE_BUCKETS chooses what pt.prom shows, from the same totals:
// switching back and forth rebuilds nothing (a name the totals alone
// hold stays shown), each pt.prom has the bounds its writer chose, and
// every cumulative count is what the records give.
TEST_F(View, TheBucketChoiceRebuildsNothingAndEachOutputIsRight)
{
    const std::string shared = textfiles();
    ASSERT_NO_FATAL_FAILURE(sampleSpread(state_, shared));
    // A tally of one record of 1 us, in the totals alone: a rebuild drops it.
    std::string totals = readFile(state_ + "/totals");
    std::string forged = "trace77 1 1000 1000 5 1";
    for (int i = 1; i < 91; ++i)
        forged += " 0";
    totals.insert(totals.find('\n') + 1, forged + "\n");
    ASSERT_EQ(writeFile(state_ + "/totals", resealed(totals)), 0);
    ASSERT_EQ(chmod((state_ + "/totals").c_str(), 0600), 0);
    for (const char *choice : {"fine", "coarse", "fine", "", "fine", "coarse"}) {
        SCOPED_TRACE(std::string("PT_TEXTFILE_BUCKETS=") + choice);
        Strings environment = envFor(state_, shared);
        environment.push_back(std::string("PT_TEXTFILE_BUCKETS=") + choice);
        ASSERT_EQ(runProgram(PT_BINARY, {"fpSample", "1"}, environment, alarmed).err, "");
        const std::string prom = readFile(shared + "/pt.prom");
        const auto shown = boundsShown(prom);
        EXPECT_EQ(shown.size(), 6u) << prom;
        for (const auto &[name, bounds] : shown)
            EXPECT_EQ(bounds, expectedBounds(std::string(choice) == "fine")) << name;
        EXPECT_EQ(seriesDisagreement(readFile(state_ + "/records") + "trace77 1000 5\n", prom), "")
            << "the totals were rebuilt, or a count is wrong";
    }
}

// Totals written before they kept every R10 step, with 28 bucket counts
// a name, whole and sealed and true to the records, are read as damaged
// and rebuilt once from the records: pt.prom shows none of a count that
// only they hold, and the totals have every step from then on.
TEST_F(View, TotalsOfTheCoarseFormatAreRebuiltFromTheRecords)
{
    const std::string shared = textfiles();
    ASSERT_NO_FATAL_FAILURE(sampleSpread(state_, shared));
    // Each tally's R10 counts summed into the coarse bounds above them,
    // and a record of 1 us that the records do not hold.
    const std::vector<std::uint64_t> fine = expectedBounds(true), coarse = expectedBounds(false);
    std::istringstream lines(readFile(state_ + "/totals"));
    std::string old, line;
    std::getline(lines, line);
    old = line + "\n";   // the stamp, true to the records
    while (std::getline(lines, line) && !line.starts_with("end ")) {
        std::istringstream fields(line);
        std::string name;
        unsigned long long count, sum, last, end;
        fields >> name >> count >> sum >> last >> end;
        std::vector<unsigned long long> summed(coarse.size());
        for (size_t i = 0, c = 0; i < fine.size(); ++i) {
            unsigned long long n;
            fields >> n;
            while (coarse[c] < fine[i])
                ++c;
            summed[c] += n;
        }
        if (name == "trace4") {
            ++count;
            sum += 1000;
            ++summed[0];
        }
        old += name + " " + std::to_string(count) + " " + std::to_string(sum) + " " + std::to_string(last)
               + " " + std::to_string(end);
        for (unsigned long long n : summed)
            old += " " + std::to_string(n);
        old += "\n";
    }
    ASSERT_TRUE(line.starts_with("end ")) << old;
    ASSERT_EQ(writeFile(state_ + "/totals", resealed(old + "end 0\n")), 0);
    ASSERT_EQ(chmod((state_ + "/totals").c_str(), 0600), 0);
    ASSERT_EQ(run({"fpSample", "1"}, state_, shared).err, "");
    EXPECT_EQ(seriesDisagreement(readFile(state_ + "/records"), readFile(shared + "/pt.prom")), "")
        << "the old totals were taken:\n" << old;
    const std::string rebuilt = readFile(state_ + "/totals");
    const size_t at = rebuilt.find("\ntrace4 ") + 1;
    std::istringstream trace4(rebuilt.substr(at, rebuilt.find('\n', at) - at));
    size_t fields = 0;
    for (std::string field; trace4 >> field;)
        ++fields;
    EXPECT_EQ(fields, 5 + fine.size()) << rebuilt;
}

}
