// The state file layer, with failures the OS will not give on demand
// injected by wrapping the system calls at link time. Each case runs in
// a child and checks the message, the result and that the files are as
// they were.
#include "append.h"
#include "reading.h"
#include "replace.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "needs_root.h"
#include "perflib.h"

extern "C" {
ssize_t __real_read(int fd, void *buffer, size_t size);
ssize_t __real_pread(int fd, void *buffer, size_t size, off_t offset);
ssize_t __real_write(int fd, const void *buffer, size_t size);
ssize_t __real_writev(int fd, const struct iovec *parts, int count);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_ftruncate(int fd, off_t length);
int __real_flock(int fd, int operation);
int __real_renameat(int oldDir, const char *oldName, int newDir, const char *newName);
int __real_close(int fd);
int __real_mkdirat(int dirFd, const char *name, mode_t mode);
int __real_sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags);
}

namespace {

using namespace pt::perflib;
using namespace pt::test;

enum class Call {
    None, Read, Pread, Write, Writev, Fsync, Fdatasync, Ftruncate, Flock, Renameat, Close, Mkdirat,
    SyncFileRange
};

// A writev after a short one that stops short too, one byte in.
constexpr int kShortAgain = -1;

struct Fault {
    Call call = Call::None;
    const char *file = "";   // the base name the call is about
    int nth = 1;             // which of the calls on that file fails
    int error = 0;           // 0: a write stops short, errno left stale; a read
                             // finds the file changed since it was opened
    size_t keep = 0;         // bytes a short write does write, or a read finds
    const char *grow = nullptr;   // what a read finds appended, if not cut to `keep`
    bool killAfter = false;  // a sync: done, then the process is killed
    int next = 0;            // after a short writev, the next on the file: fails
                             // with this errno; 0 lets it through; kShortAgain
};

// Live only in the child that runs a case. `meanwhile` runs just before
// a sync fails, as another writer would.
Fault fault;
int seen;
std::function<void()> meanwhile;

std::string baseName(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

std::string nameOf(int fd)
{
    char path[4096];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path);
    return n > 0 ? baseName({path, static_cast<size_t>(n)}) : "";
}

bool hits(Call call, const std::string &file)
{
    return fault.call == call && file == fault.file && ++seen == fault.nth;
}

// Fails the call with the fault's errno: -1, or a short count for writes.
ssize_t fail()
{
    errno = fault.error;
    return -1;
}

}

namespace {

// Another process's change to the file, made just before a read: cut
// short, or appended to. Returns 0, or -1 with errno set.
int changeBehind(int fd)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fault.grow == nullptr)
        return truncate(path.c_str(), static_cast<off_t>(fault.keep));
    const int writer = open(path.c_str(), O_WRONLY | O_APPEND);
    if (writer < 0)
        return -1;
    const size_t length = std::strlen(fault.grow);
    const bool whole = __real_write(writer, fault.grow, length) == static_cast<ssize_t>(length);
    close(writer);
    return whole ? 0 : -1;
}

// The read as the fault has it: failed, or of a file changed behind it.
bool readFails(int fd, Call call)
{
    if (!hits(call, nameOf(fd)))
        return false;
    if (fault.error != 0)
        return true;
    if (changeBehind(fd) != 0)
        abort();   // the case cannot be set up
    return false;
}

}

extern "C" ssize_t __wrap_read(int fd, void *buffer, size_t size)
{
    return readFails(fd, Call::Read) ? fail() : __real_read(fd, buffer, size);
}

extern "C" ssize_t __wrap_pread(int fd, void *buffer, size_t size, off_t offset)
{
    return readFails(fd, Call::Pread) ? fail() : __real_pread(fd, buffer, size, offset);
}

extern "C" ssize_t __wrap_write(int fd, const void *buffer, size_t size)
{
    if (!hits(Call::Write, nameOf(fd)))
        return __real_write(fd, buffer, size);
    if (fault.error != 0)
        return fail();
    const ssize_t n = __real_write(fd, buffer, fault.keep);
    errno = EEXIST;   // what a stale errno would say
    return n;
}

namespace {

// Writes the first `keep` bytes of `parts` only, as a full disk would,
// and leaves errno stale.
ssize_t writeShort(int fd, const struct iovec *parts, int count, size_t keep)
{
    std::string joined;
    for (int i = 0; i < count; ++i)
        joined.append(static_cast<const char *>(parts[i].iov_base), parts[i].iov_len);
    const ssize_t n = __real_write(fd, joined.data(), std::min(keep, joined.size()));
    errno = EEXIST;
    return n;
}

}

extern "C" ssize_t __wrap_writev(int fd, const struct iovec *parts, int count)
{
    const std::string file = nameOf(fd);
    if (hits(Call::Writev, file))
        return fault.error != 0 ? fail() : writeShort(fd, parts, count, fault.keep);
    // The write after the short one, which meets the same limit.
    if (fault.call == Call::Writev && fault.error == 0 && fault.next != 0 && file == fault.file
        && seen == fault.nth + 1) {
        if (fault.next == kShortAgain)
            return writeShort(fd, parts, count, 1);
        errno = fault.next;
        return -1;
    }
    return __real_writev(fd, parts, count);
}

extern "C" int __wrap_fsync(int fd)
{
    return hits(Call::Fsync, nameOf(fd)) ? static_cast<int>(fail()) : __real_fsync(fd);
}

extern "C" int __wrap_fdatasync(int fd)
{
    if (!hits(Call::Fdatasync, nameOf(fd)))
        return __real_fdatasync(fd);
    if (fault.killAfter) {
        // Killed once the record is on disk, before anything else.
        __real_fdatasync(fd);
        raise(SIGKILL);
    }
    if (meanwhile)
        meanwhile();
    return static_cast<int>(fail());
}

extern "C" int __wrap_ftruncate(int fd, off_t length)
{
    return hits(Call::Ftruncate, nameOf(fd)) ? static_cast<int>(fail())
                                             : __real_ftruncate(fd, length);
}

extern "C" int __wrap_flock(int fd, int operation)
{
    return hits(Call::Flock, nameOf(fd)) ? static_cast<int>(fail()) : __real_flock(fd, operation);
}

extern "C" int __wrap_renameat(int oldDir, const char *oldName, int newDir, const char *newName)
{
    return hits(Call::Renameat, baseName(oldName)) ? static_cast<int>(fail())
                                                   : __real_renameat(oldDir, oldName, newDir, newName);
}

// Closes, but reports the failure a network file system gives for what
// it could not write back.
extern "C" int __wrap_close(int fd)
{
    if (!hits(Call::Close, nameOf(fd)))
        return __real_close(fd);
    __real_close(fd);
    return static_cast<int>(fail());
}

extern "C" int __wrap_sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags)
{
    return hits(Call::SyncFileRange, nameOf(fd)) ? static_cast<int>(fail())
                                                  : __real_sync_file_range(fd, offset, count, flags);
}

// Another call makes the directory just before this one does, as the
// first two calls on a machine may race to.
extern "C" int __wrap_mkdirat(int dirFd, const char *name, mode_t mode)
{
    if (hits(Call::Mkdirat, baseName(name)))
        (void)__real_mkdirat(dirFd, name, mode);
    return __real_mkdirat(dirFd, name, mode);
}

namespace {

// More than one buffer of records, so a read can fail part way.
std::string manyRecords()
{
    std::string text;
    for (int i = 0; i < 7000; ++i)
        text += "trace1 5 6\n";
    return text;
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = makeTempDir();
        state_ = dir_ + "/state";
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
        ASSERT_EQ(writeFile(state_ + "/records", records_), 0);
        ASSERT_EQ(writeFile(state_ + "/open", open_), 0);
        ASSERT_EQ(chmod((state_ + "/records").c_str(), 0600), 0);
    }
    void TearDown() override { removeTree(dir_); }

    // Runs `body` on the open state directory in a child, with `planted`
    // armed.
    Outcome run(const Fault &planted, const std::function<int(int dirFd)> &body) const
    {
        return runInChild([&] {
            fault = planted;
            seen = 0;
            meanwhile = {};
            setenv("PT_STATE_DIR", state_.c_str(), 1);
            const int dirFd = open(state_.c_str(), O_RDONLY | O_DIRECTORY);
            return body(dirFd) == 0 ? 0 : 1;
        });
    }

    std::string listing() const
    {
        return runProgram("/bin/ls", {"ls", "-A", state_}, {}).out;
    }

    std::string dir_;
    std::string state_;
    const std::string records_ = manyRecords();
    const std::string open_ = "1 2 3\n";
};

int appendOne(int dirFd)
{
    return appendLine(dirFd, "records", "trace2 7 8\n");
}

int appendAndSync(int dirFd)
{
    Appended appended;
    if (appendKept(dirFd, "records", "trace2 7 8\n", appended) != 0)
        return -1;
    return syncAppended(dirFd, appended, "it may or may not remain");
}

int appendThenCut(int dirFd)
{
    Appended appended;
    if (appendKept(dirFd, "records", "trace2 7 8\n", appended) != 0)
        return 0;   // the case wants the cut to fail, not the append
    return cutBack(appended);
}

// The caller's cut after an append that failed must not cut anything.
int failedAppendThenCut(int dirFd)
{
    Appended appended;
    const int result = appendKept(dirFd, "records", "trace2 7 8\n", appended);
    return cutBack(appended) != 0 ? -2 : result;
}

int replaceOpen(int dirFd)
{
    return replaceFile(dirFd, "open", "4 5 6\n");
}

int readAll(int dirFd, const char *name)
{
    return readLines(dirFd, name, [](std::string_view) { return true; });
}

TEST_F(Files, InjectedFailuresAreReportedAndLeaveTheFilesAsTheyWere)
{
    const struct Case {
        const char *what;
        Fault fault;
        std::function<int(int)> body;
        std::string err;
        bool changes = false;   // the failure comes after the change is made
    } cases[] = {
        {"append fails", {Call::Writev, "records", 1, ENOSPC}, appendOne,
         "libpt: cannot append to records: No space left on device\n"},
        // The kernel gives the cause to the write of the rest.
        {"append stops short on a full disk",
         {.call = Call::Writev, .file = "records", .keep = 4, .next = ENOSPC}, appendOne,
         "libpt: cannot append to records: No space left on device\n"},
        {"append stops short at the file size limit",
         {.call = Call::Writev, .file = "records", .keep = 4, .next = EFBIG}, appendOne,
         "libpt: cannot append to records: File too large\n"},
        {"append stops short twice",
         {.call = Call::Writev, .file = "records", .keep = 4, .next = kShortAgain}, appendOne,
         "libpt: cannot append to records: short write\n"},
        {"last byte unreadable", {Call::Pread, "records", 1, EIO}, appendOne,
         "libpt: cannot read records: Input/output error\n"},
        {"append not synced", {Call::Fdatasync, "records", 1, EIO}, appendAndSync,
         "libpt: cannot sync records: Input/output error; it may or may not remain\n", true},
        {"cut after a failed append", {Call::Writev, "records", 1, ENOSPC}, failedAppendThenCut,
         "libpt: cannot append to records: No space left on device\n"},
        {"cut fails", {Call::Ftruncate, "records", 1, EIO}, appendThenCut,
         "libpt: cannot cut back records: Input/output error\n", true},
        {"temporary not written", {Call::Write, ".open.new", 1, ENOSPC}, replaceOpen,
         "libpt: cannot write .open.new: No space left on device\n"},
        {"temporary not synced", {Call::Fsync, ".open.new", 1, EIO}, replaceOpen,
         "libpt: cannot sync .open.new: Input/output error\n"},
        {"temporary not closed", {Call::Close, ".open.new", 1, EIO}, replaceOpen,
         "libpt: cannot write .open.new: Input/output error\n"},
        {"rename fails", {Call::Renameat, ".open.new", 1, EIO}, replaceOpen,
         "libpt: cannot replace open: Input/output error\n"},
        {"directory not synced", {Call::Fsync, "state", 1, EIO}, replaceOpen,
         "libpt: cannot sync the directory holding open: Input/output error\n", true},
        {"read fails at once", {Call::Read, "open", 1, EIO},
         [](int dirFd) { return readAll(dirFd, "open"); },
         "libpt: cannot read open: Input/output error\n"},
        {"read fails part way", {Call::Read, "records", 2, EIO},
         [](int dirFd) { return readAll(dirFd, "records"); },
         "libpt: cannot read records: Input/output error\n"},
        // The open measurements unread are not written back as none.
        {"a measurement begun over an unreadable table", {Call::Read, "open", 1, EIO},
         [](int) { return fpBTrace(4); }, "libpt: cannot read open: Input/output error\n"},
        // Nothing is begun or ended without the boot it belongs to.
        {"a start without the boot ID", {Call::Read, "boot_id", 1, EIO},
         [](int) { return fpBTrace(2); },
         "libpt: cannot read /proc/sys/kernel/random/boot_id: Input/output error\n"},
        {"no lock", {Call::Flock, "state", 1, ENOLCK}, [](int) { return fpBTrace(2); },
         "libpt: cannot lock the state directory: No locks available; nothing done\n"},
    };
    const std::string files = listing();
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        const Outcome outcome = run(c.fault, c.body);
        EXPECT_EQ(outcome.status, 1) << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
        if (!c.changes) {
            EXPECT_EQ(readFile(state_ + "/records"), records_) << c.what;
            EXPECT_EQ(readFile(state_ + "/open"), open_) << c.what;
        }
        // perf.log may be new: the failed call is logged.
        std::string now = listing();
        if (const size_t at = now.find("perf.log\n"); at != std::string::npos)
            now.erase(at, 9);
        EXPECT_EQ(now, files) << c.what << ": a temporary left behind?";
    }
}

// An end whose record cannot be synced, once the lock is released and
// others may have appended after it, fails and says that its record may
// remain; it cuts nothing, and the measurement is closed, so that no
// retry records it a second time.
TEST_F(Files, AnEndWhoseRecordCannotBeSyncedSaysItMayRemain)
{
    const Fault none;
    ASSERT_EQ(run(none, [](int) { return fpBTrace(5); }).status, 0);
    const std::string other = "trace9 1 2\n";
    const Outcome failed = run({Call::Fdatasync, "records", 1, EIO}, [&](int dirFd) {
        meanwhile = [&] { (void)appendLine(dirFd, "records", other); };
        return fpETrace(5);
    });
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err,
              "libpt: cannot sync records: Input/output error; the record may or may not remain\n");
    const std::string records = readFile(state_ + "/records");
    ASSERT_TRUE(records.starts_with(records_)) << records;
    const std::string added = records.substr(records_.size());
    EXPECT_TRUE(added.starts_with("trace5 ") && added.ends_with("\n" + other)) << added;
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 2) << added;

    const std::string log = readFile(state_ + "/perf.log");
    EXPECT_EQ(log.find(" fpETrace 5 ended "), std::string::npos) << log;
    EXPECT_TRUE(log.ends_with(" fpETrace 5 failed\n")) << log;

    const Outcome retried = run(none, [](int) { return fpETrace(5); });
    EXPECT_EQ(retried.err, "libpt: fpETrace: measurement 5 is not open\n");
    EXPECT_EQ(readFile(state_ + "/records"), records);
}

// An end whose close cannot be written out appends no record: written
// out in place (the table emptied, or appended to), or, where the close
// compacted the table, the new table and then its directory. It fails,
// saying the measurement ended unrecorded.
TEST_F(Files, AnEndWhoseCloseCannotBeWrittenOutRecordsNothing)
{
    const std::string boot = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
    const std::string five = "5 1 1 " + boot + "\n", six = "6 1 1 " + boot + "\n";
    std::string dead;
    for (int i = 0; i < 64; ++i)   // 128 lines that no longer count: the end compacts
        dead += "9 1 1 " + boot + "\n9 closed\n";
    const struct {
        const char *what;
        Fault fault;
        std::string table;   // the open table before the end
    } cases[] = {
        {"the table emptied", {Call::SyncFileRange, "open", 1, EIO}, five},
        {"the close appended", {Call::SyncFileRange, "open", 1, EIO}, five + six},
        {"the compacted table", {Call::Fdatasync, "open", 1, EIO}, dead + five + six},
        {"the compacted table's directory", {Call::Fsync, "state", 1, EIO}, dead + five + six},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(writeFile(state_ + "/open", c.table), 0);
        ASSERT_EQ(writeFile(state_ + "/perf.log", ""), 0);
        const Outcome failed = run(c.fault, [](int) { return fpETrace(5); });
        EXPECT_EQ(failed.status, 1) << c.what;
        EXPECT_EQ(failed.out, "") << c.what;
        EXPECT_EQ(failed.err, "libpt: cannot sync open: Input/output error; "
                              "measurement 5 ended unrecorded\n")
            << c.what;
        const std::string records = readFile(state_ + "/records");
        EXPECT_TRUE(records == records_)
            << c.what << ": " << records.substr(std::min(records.size(), records_.size()));
        ASSERT_EQ(writeFile(state_ + "/records", records_), 0);
        const std::string log = readFile(state_ + "/perf.log");
        EXPECT_TRUE(log.ends_with(" fpETrace 5 failed\n")
                    && std::count(log.begin(), log.end(), '\n') == 1)
            << c.what << ": " << log;
    }
}

// A kill just after the record's sync, before anything is printed: the
// measurement was closed before its record was appended, so the retry
// that follows records nothing.
TEST_F(Files, AKillAfterTheRecordsSyncRecordsItOnce)
{
    const Fault none;
    ASSERT_EQ(run(none, [](int) { return fpBTrace(5); }).status, 0);
    Fault killed{Call::Fdatasync, "records"};
    killed.killAfter = true;
    const Outcome cut = run(killed, [](int) { return fpETrace(5); });
    EXPECT_EQ(cut.status, 128 + SIGKILL) << cut.err;
    EXPECT_EQ(cut.out, "");
    const Outcome retried = run(none, [](int) { return fpETrace(5); });
    EXPECT_EQ(retried.err, "libpt: fpETrace: measurement 5 is not open\n");
    const std::string added = readFile(state_ + "/records").substr(records_.size());
    EXPECT_TRUE(added.starts_with("trace5 ") && added.find('\n') == added.size() - 1) << added;
}

// A removal whose directory cannot be synced is made, but may come back
// after a power cut: the call says both, prints nothing and logs that
// it removed and could not sync (all but fpDestroyPLog, whose log is gone).
TEST_F(Files, ARemovalThatCannotBeSyncedIsNotTold)
{
    const struct {
        const char *operation;
        int (*call)();
        const char *removed;
    } cases[] = {
        {"fpPurgePerformance", fpPurgePerformance, "records"},
        {"fpPurgeSymbols", fpPurgeSymbols, "symbols"},
        {"fpDestroy", fpDestroy, "open"},
        {"fpDestroyPLog", fpDestroyPLog, "perf.log"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(writeFile(state_ + "/" + c.removed, ""), 0);
        const Outcome failed = run({Call::Fsync, "state", 1, EIO}, [&](int) { return c.call(); });
        EXPECT_EQ(failed.status, 1) << c.operation;
        EXPECT_EQ(failed.out, "") << c.operation;
        EXPECT_EQ(failed.err, "libpt: cannot sync the state directory: Input/output error; "
                              "the data is removed, but the removal may not survive a power cut\n")
            << c.operation;
        const std::string log = readFile(state_ + "/perf.log");
        if (std::string(c.operation) != "fpDestroyPLog") {
            EXPECT_TRUE(log.ends_with(std::string(" ") + c.operation + " - removed; sync failed\n"))
                << c.operation << ":\n" << log;
        }
        EXPECT_NE(access((state_ + "/" + c.removed).c_str(), F_OK), 0) << c.operation;
    }
}

// The first two calls on a machine may race to make the state
// directory: the one that finds it made meanwhile uses it.
TEST_F(Files, ACallThatFindsTheStateDirectoryMadeMeanwhileUsesIt)
{
    removeTree(dir_);
    dir_ = makeTempDir();
    state_ = dir_ + "/state";
    const Outcome outcome = run({Call::Mkdirat, "state"}, [](int) { return fpBTrace(1); });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(readFile(state_ + "/open").substr(0, 2), "1 ");
}

// The process's open descriptors, the one that counts them not counted.
long openDescriptors()
{
    DIR *fds = opendir("/proc/self/fd");
    if (fds == nullptr)
        return -1;
    long count = -1;
    while (const dirent *entry = readdir(fds))
        count += entry->d_name[0] != '.';
    closedir(fds);
    return count;
}

// A program calls the library as often as it likes in one process: no
// call leaves a descriptor open behind it, whatever its outcome.
TEST_F(Files, AThousandCallsLeakNoDescriptor)
{
    const std::string textfiles = dir_ + "/textfiles";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    const Outcome outcome = run({}, [&](int dirFd) {
        close(dirFd);
        setenv("PT_TEXTFILE_DIR", textfiles.c_str(), 1);
        int (*const calls[])() = {
            [] { return fpBTrace(1); }, [] { return fpBTrace(2); }, [] { return fpETrace(1); },
            [] { return fpETrace(9); },   // not open
            [] { return fpBTrace(0); },   // refused
            [] { return fpSample(1); }, fpShowPerformance, fpShowLog, fpEnterSymbols, fpShowSymbols,
            fpPurgeSymbols, fpPurgePerformance, fpDestroy, fpDestroyPLog,
        };
        const long before = openDescriptors();
        for (int i = 0; i < 1000; ++i)
            (void)calls[i % (sizeof calls / sizeof calls[0])]();
        const long after = openDescriptors();
        std::fprintf(stderr, "\n%ld descriptors before, %ld after\n", before, after);
        return after == before ? 0 : 1;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err.substr(outcome.err.rfind('\n', outcome.err.size() - 2));
}

TEST_F(Files, UnfaultedCallsSucceed)
{
    const Fault none;
    EXPECT_EQ(run(none, appendThenCut).err, "");
    EXPECT_EQ(readFile(state_ + "/records"), records_) << "cut back";
    EXPECT_EQ(run(none, appendAndSync).status, 0);
    EXPECT_EQ(readFile(state_ + "/records"), records_ + "trace2 7 8\n");
    EXPECT_EQ(run(none, replaceOpen).status, 0);
    EXPECT_EQ(readFile(state_ + "/open"), "4 5 6\n");
}

// A torn last line, as a killed or cut-short writer leaves it, stays a
// line of its own; the record after it is whole.
TEST_F(Files, AnAppendAfterATornLineStartsALineOfItsOwn)
{
    for (const std::string torn : {"trace1 12", "trace1 1000000 1", "t"}) {
        ASSERT_EQ(writeFile(state_ + "/records", torn), 0);
        EXPECT_EQ(run({}, appendOne).status, 0);
        EXPECT_EQ(readFile(state_ + "/records"), torn + "\x18\ntrace2 7 8\n");
    }
    ASSERT_EQ(writeFile(state_ + "/records", ""), 0);
    EXPECT_EQ(run({}, appendOne).status, 0);
    EXPECT_EQ(readFile(state_ + "/records"), "trace2 7 8\n") << "no newline before the first line";

    // A short write over a torn line takes its closing back too.
    ASSERT_EQ(writeFile(state_ + "/records", "trace1 12"), 0);
    EXPECT_EQ(run({.call = Call::Writev, .file = "records", .keep = 2, .next = ENOSPC}, appendOne)
                  .status,
              1);
    EXPECT_EQ(readFile(state_ + "/records"), "trace1 12");
}

// A write that stops short, whose rest then goes in one write after
// all (room freed meanwhile), leaves the line whole: it is kept, and
// the call succeeds. The rest starts wherever the first write stopped,
// in the closing of a torn line or in the line itself.
TEST_F(Files, AnAppendWhoseRestIsWrittenIsWhole)
{
    const struct {
        const char *file;
        std::string before;
        size_t keep;
        int (*append)(int dirFd);
    } cases[] = {
        {"records", "trace1 12", 0, appendOne},
        {"records", "trace1 12", 1, appendOne},
        {"records", "trace1 12", 2, appendOne},
        {"records", "trace1 12", 5, appendOne},
        {"records", "trace1 1 2\n", 3, appendOne},
        {"records", "trace1 1 2\n", 10, appendOne},
        {"perf.log", "2026", 3, [](int dirFd) { return appendUnlocked(dirFd, "perf.log", "trace2 7 8\n"); }},
    };
    for (const auto &c : cases) {
        const std::string what = std::string(c.file) + " [" + c.before + "], " + std::to_string(c.keep);
        ASSERT_EQ(writeFile(state_ + "/" + c.file, c.before), 0);
        const Fault stops{.call = Call::Writev, .file = c.file, .keep = c.keep};
        const Outcome outcome = run(stops, c.append);
        EXPECT_EQ(outcome.status, 0) << what;
        EXPECT_EQ(outcome.err, "") << what;
        const bool torn = std::string(c.file) == "records" && !c.before.ends_with("\n");
        EXPECT_EQ(readFile(state_ + "/" + c.file), c.before + (torn ? "\x18\n" : "") + "trace2 7 8\n")
            << what;
    }
}

// A log line is appended without the lock, so one cut short stays as a
// torn tail, others' lines may follow it; its cause is the kernel's.
TEST_F(Files, ALogLineCutShortGivesTheKernelsCause)
{
    const struct {
        int next;
        const char *err;
    } cases[] = {
        {ENOSPC, "libpt: cannot append to perf.log: No space left on device\n"},
        {EDQUOT, "libpt: cannot append to perf.log: Disk quota exceeded\n"},
        {kShortAgain, "libpt: cannot append to perf.log: short write\n"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(writeFile(state_ + "/perf.log", "x\n"), 0);
        const Fault stops{.call = Call::Writev, .file = "perf.log", .keep = 4, .next = c.next};
        const Outcome outcome = run(stops, [](int dirFd) {
            return appendUnlocked(dirFd, "perf.log", "2026-01-01T00:00:00.000Z fpShowLog - shown\n");
        });
        EXPECT_EQ(outcome.status, 1) << c.err;
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(readFile(state_ + "/perf.log"),
                  c.next == kShortAgain ? "x\n2026-" : "x\n2026")
            << c.err;
    }
}

// The perf log is appended to without the lock too, so its appends
// repair no torn tail: a last line seen unterminated may be another's
// write still in progress, and a CAN line after it would read as damage.
TEST_F(Files, ALogLineRepairsNoTail)
{
    const std::string partial = "2026-01-01T00:00:00.000Z fpETrace 2 ended";
    ASSERT_EQ(writeFile(state_ + "/perf.log", partial), 0);
    ASSERT_EQ(run({}, [](int) { return fpBTrace(3); }).status, 0);
    const std::string log = readFile(state_ + "/perf.log");
    EXPECT_TRUE(log.starts_with(partial) && log.find('\x18') == std::string::npos
                && log.ends_with(" fpBTrace 3 started\n"))
        << log;
}

// A state file that is not ours alone, linked elsewhere or owned by
// another user, is refused, and neither it nor the call goes on.
TEST_F(Files, AStateFileNotOursAloneIsRefused)
{
    PT_NEEDS_ROOT("gives a file to another user");
    const struct {
        const char *what;
        std::function<int(const std::string &open, const std::string &dir)> make;
    } cases[] = {
        {"linked elsewhere",
         [](const std::string &open, const std::string &dir) {
             return link(open.c_str(), (dir + "/elsewhere").c_str());
         }},
        {"owned by another", [](const std::string &open, const std::string &) {
             return chown(open.c_str(), 65534, 65534);
         }},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(c.make(state_ + "/open", dir_), 0) << c.what;
        const Outcome outcome = run({}, [](int) { return fpBTrace(2); });
        EXPECT_EQ(outcome.status, 1) << c.what;
        EXPECT_TRUE(outcome.err.starts_with("libpt: open ")) << c.what << ": " << outcome.err;
        EXPECT_EQ(readFile(state_ + "/open"), open_) << c.what;
    }
}

// A log that refused a call's line has said so, and takes no more lines
// from that call: a start whose line it refused fails, where its start
// cannot be kept, with no second message about the log.
TEST_F(Files, ALogThatRefusedALineTakesNoMoreFromTheCall)
{
    const std::string refused = "libpt: perf.log is a symbolic link; refused\n";
    const struct {
        const char *what;
        Fault fault;
        int status;
        std::string err;
    } cases[] = {
        {"the start kept", {}, 0, refused},
        {"the start not kept", {Call::Writev, "open", 1, ENOSPC}, 1,
         refused + "libpt: cannot append to open: No space left on device\n"},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(symlink("elsewhere", (state_ + "/perf.log").c_str()), 0);
        const Outcome outcome = run(c.fault, [](int) { return fpBTrace(3); });
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
    }
}

// A show whose file fails to read leaves its JSON document open, so that
// no parser takes what it printed for the whole list.
TEST_F(Files, AShowThatCannotReadItsFileLeavesItsDocumentOpen)
{
    ASSERT_EQ(writeFile(state_ + "/symbols", "1000 10 _ZN2pt4mainEv\n"), 0);
    ASSERT_EQ(writeFile(state_ + "/perf.log", "2026-01-01T00:00:00.000Z fpBTrace 1 started\n"), 0);
    const struct {
        const char *file;
        int (*show)();
        const char *out;
    } cases[] = {
        {"symbols", fpShowSymbols, "{\"symbols\": ["},
        {"perf.log", fpShowLog, "{\"log\": ["},
    };
    for (const auto &c : cases) {
        const Outcome outcome = run({Call::Read, c.file, 1, EIO}, [&](int) {
            setenv("PT_FORMAT", "json", 1);
            return c.show();
        });
        EXPECT_EQ(outcome.status, 1) << c.file;
        EXPECT_EQ(outcome.out, c.out) << c.file;
        EXPECT_EQ(outcome.err, "libpt: cannot read " + std::string(c.file) + ": Input/output error\n")
            << c.file;
    }
}

// The last line of a show's log, as the show left it.
std::string lastLogLine(const std::string &state)
{
    const std::string log = readFile(state + "/perf.log");
    const size_t start = log.rfind('\n', log.size() >= 2 ? log.size() - 2 : 0);
    return log.substr(start == std::string::npos ? 0 : start + 1);
}

// A standard output whose `failAt`th write fails and every other one
// works, as on a disk that fills and frees again: no OS gives that on
// demand.
struct FlakyOutput {
    int writes = 0;
    int failAt = 2;
};

ssize_t flakyWrite(void *cookie, const char *data, size_t size)
{
    auto &output = *static_cast<FlakyOutput *>(cookie);
    if (++output.writes == output.failAt) {
        errno = EIO;
        return -1;
    }
    return write(STDOUT_FILENO, data, size);
}

// A show whose output failed part way has failed, even though its last
// flush works: what it printed is not the whole.
TEST_F(Files, AShowWhoseOutputFailedPartWayFails)
{
    std::string symbols, log;
    for (int i = 0; i < 3000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "%x 16 function%d\n", 0x1000 + 16 * i, i);
        symbols += line;
        log += "2026-01-01T00:00:00.000Z fpBTrace 1 started\n";
    }
    ASSERT_EQ(writeFile(state_ + "/symbols", symbols), 0);
    const struct {
        const char *operation;
        int (*show)();
        const char *format;
    } cases[] = {
        {"fpShowSymbols", fpShowSymbols, "table"},
        {"fpShowSymbols", fpShowSymbols, "json"},
        {"fpShowLog", fpShowLog, "csv"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(writeFile(state_ + "/perf.log", log), 0);
        const Outcome outcome = run({}, [&](int) {
            setenv("PT_FORMAT", c.format, 1);
            FlakyOutput output;
            stdout = fopencookie(&output, "w", {nullptr, flakyWrite, nullptr, nullptr});
            return stdout != nullptr ? c.show() : 2;
        });
        const std::string what = std::string(c.operation) + " " + c.format;
        EXPECT_EQ(outcome.status, 1) << what;
        EXPECT_EQ(outcome.err, "libpt: cannot write standard output: an earlier write failed\n")
            << what;
        EXPECT_TRUE(readFile(state_ + "/perf.log").ends_with(std::string(" ") + c.operation + " - failed\n"))
            << what;
    }
}

// A file cut short by another process while a show reads it is a read
// error: the show fails with one message, never shows the shorter file
// as if it were the whole, and its log says it failed.
TEST_F(Files, AFileCutShortWhileShownIsAnError)
{
    const std::string cut = ": it was cut short while it was read\n";
    ASSERT_EQ(writeFile(state_ + "/symbols", "1000 10 one\n2000 10 two\n"), 0);
    ASSERT_EQ(writeFile(state_ + "/perf.log", "2026-01-01T00:00:00.000Z fpBTrace 1 started\n"
                                              "2026-01-01T00:00:01.000Z fpETrace 1 ended\n"), 0);
    const struct {
        const char *what;
        Fault fault;
        int (*show)();
        std::string err;
        const char *logged;   // the show's own log line; nullptr for none
        const char *out = "";   // a streamed show has printed what came before
    } cases[] = {
        {"records emptied", {Call::Pread, "records", 1, 0, 0}, fpShowPerformance,
         "libpt: cannot read records" + cut, "fpShowPerformance - failed\n"},
        {"records halved", {Call::Pread, "records", 1, 0, 7000 * 11 / 2}, fpShowPerformance,
         "libpt: cannot read records" + cut, "fpShowPerformance - failed\n"},
        {"records unreadable", {Call::Pread, "records", 1, EIO}, fpShowPerformance,
         "libpt: cannot read records: Input/output error\n", "fpShowPerformance - failed\n"},
        {"symbols cut short", {Call::Read, "symbols", 1, 0, 12}, fpShowSymbols,
         "libpt: cannot read symbols" + cut, "fpShowSymbols - failed\n"},
        // A log that cannot be read is not written to either.
        {"log cut short", {Call::Read, "perf.log", 1, 0, 50}, fpShowLog,
         "libpt: cannot read perf.log" + cut, nullptr,
         "2026-01-01T00:00:00.000Z fpBTrace 1 started\n"},
    };
    for (const auto &c : cases) {
        const std::string log = readFile(state_ + "/perf.log");
        const Outcome outcome = run(c.fault, [&](int) { return c.show(); });
        EXPECT_EQ(outcome.status, 1) << c.what;
        EXPECT_EQ(outcome.out, c.out) << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
        if (c.logged != nullptr) {
            const std::string last = lastLogLine(state_);
            EXPECT_TRUE(last.ends_with(c.logged)) << c.what << ": " << last;
        }
        ASSERT_EQ(writeFile(state_ + "/records", records_), 0);
        ASSERT_EQ(writeFile(state_ + "/symbols", "1000 10 one\n2000 10 two\n"), 0);
    }
}

// A show's snapshot may end inside a line still being appended: when
// the file has grown since, that tail is not damage; when it has not,
// it is one damaged line.
TEST_F(Files, ALastLineStillBeingAppendedIsNotDamage)
{
    const struct {
        const char *what;
        const char *file;
        std::string text;   // ends without its newline
        Fault fault;
        int (*show)();
        std::string err;
    } cases[] = {
        {"record in flight", "records", records_ + "trace1 5", {Call::Pread, "records", 1, 0, 0, " 6\n"},
         fpShowPerformance, ""},
        {"record torn", "records", records_ + "trace1 5", {}, fpShowPerformance,
         "libpt: records: skipped 1 damaged line\n"},
        {"log line in flight", "perf.log", "2026-01-01T00:00:00.000Z fpBTrace 1 sta",
         {Call::Read, "perf.log", 1, 0, 0, "rted\n"}, fpShowLog, ""},
        {"log line torn", "perf.log", "2026-01-01T00:00:00.000Z fpBTrace 1 sta", {}, fpShowLog,
         "libpt: perf.log: skipped 1 damaged line\n"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(writeFile(state_ + "/" + c.file, c.text), 0);
        const Outcome outcome = run(c.fault, [&](int) { return c.show(); });
        EXPECT_EQ(outcome.status, 0) << c.what;
        EXPECT_EQ(outcome.err, c.err) << c.what;
    }
}

}
