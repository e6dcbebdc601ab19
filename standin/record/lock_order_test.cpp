// The state lock holds no wait: between taking it and letting it go, a
// round (fpBTrace, fpETrace, fpSample) makes no fsync, fdatasync, rename
// or unlink, and opens nothing but files of the state directory; only
// the open table's compaction may rename, and seldom. And an end writes
// its record only once its close is synced. Every change to the open
// table but an append is announced first, in the same hold of the lock,
// by a write of its generation. Checked by the order of wrapped calls,
// never by time.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "child.h"
#include "credentials.h"
#include "perflib.h"

extern "C" {
int __real_flock(int fd, int operation);
int __real_close(int fd);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_renameat(int oldDir, const char *oldName, int newDir, const char *newName);
int __real_unlinkat(int dir, const char *name, int flags);
int __real_open(const char *path, int flags, ...);
int __real_openat(int dir, const char *path, int flags, ...);
int __real___open_2(const char *path, int flags);
int __real___openat_2(int dir, const char *path, int flags);
ssize_t __real_writev(int fd, const struct iovec *parts, int count);
int __real_sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags);
ssize_t __real_pwrite(int fd, const void *buffer, size_t size, off_t offset);
int __real_ftruncate(int fd, off_t length);
}

namespace {

// Live only in the child that runs the rounds.
int lockedFd = -1;          // the state directory, while its lock is held
int waits = 0;              // calls that may wait, made under the lock
char firstWait[128] = "";
int compactions = 0;        // the open table replaced under the lock
bool closeUnsynced = false;  // a close made in the open table and not yet synced
int earlyRecords = 0;       // records written while a close was unsynced
bool announced = false;     // the generation written in this hold, for the next change
int changes = 0;            // the open table emptied, replaced or removed under the lock
int unannounced = 0;        // and of those, without the generation written first

// Whether `fd` is the state file `name`.
bool names(int fd, const char *name)
{
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return false;
    path[n] = '\0';
    const char *base = std::strrchr(path, '/');
    return base != nullptr && std::strcmp(base + 1, name) == 0;
}

// Every end appends its close line first, before it empties or
// compacts the table.
void closing(int fd) { closeUnsynced = closeUnsynced || names(fd, "open"); }
void synced(int fd)
{
    if (names(fd, "open"))
        closeUnsynced = false;
}

void waited(const char *call, const char *what)
{
    if (waits++ == 0)
        std::snprintf(firstWait, sizeof firstWait, "%s %s", call, what);
}

void opening(int dir, const char *path)
{
    if (lockedFd >= 0 && (path[0] == '/' || dir != lockedFd))
        waited("open", path);
}

// A change to the open table that the generation must announce.
void changing()
{
    ++changes;
    unannounced += !announced;
    announced = false;
}

}

extern "C" {

int __wrap_flock(int fd, int operation)
{
    const int result = __real_flock(fd, operation);
    if (result == 0 && (operation & LOCK_EX) != 0) {
        lockedFd = fd;
        announced = false;
    }
    else if (result == 0 && (operation & LOCK_UN) != 0 && fd == lockedFd)
        lockedFd = -1;
    return result;
}

int __wrap_close(int fd)
{
    if (fd == lockedFd)
        lockedFd = -1;   // the lock goes with the descriptor
    return __real_close(fd);
}

int __wrap_fsync(int fd)
{
    if (lockedFd >= 0)
        waited("fsync", fd == lockedFd ? "the directory" : "a file");
    synced(fd);
    return __real_fsync(fd);
}

int __wrap_fdatasync(int fd)
{
    if (lockedFd >= 0)
        waited("fdatasync", "a file");
    synced(fd);
    return __real_fdatasync(fd);
}

int __wrap_sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags)
{
    if (lockedFd >= 0)
        waited("sync_file_range", "a file");
    // Written out and waited for: the record's own sync then flushes it
    // ahead of the journal commit that makes the record last.
    if ((flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        synced(fd);
    return __real_sync_file_range(fd, offset, count, flags);
}

ssize_t __wrap_writev(int fd, const struct iovec *parts, int count)
{
    if (names(fd, "records"))
        earlyRecords += closeUnsynced;
    else if (count > 0 && parts[count - 1].iov_len > 7
             && std::memcmp(static_cast<const char *>(parts[count - 1].iov_base)
                                + parts[count - 1].iov_len - 7,
                            "closed\n", 7) == 0)
        closing(fd);
    return __real_writev(fd, parts, count);
}

int __wrap_renameat(int oldDir, const char *oldName, int newDir, const char *newName)
{
    if (lockedFd >= 0 && std::strcmp(newName, "open") == 0) {
        ++compactions;
        changing();
    } else if (lockedFd >= 0) {
        waited("rename", newName);
    }
    return __real_renameat(oldDir, oldName, newDir, newName);
}

int __wrap_unlinkat(int dir, const char *name, int flags)
{
    if (lockedFd >= 0) {
        waited("unlink", name);
        if (std::strcmp(name, "open") == 0)
            changing();
    }
    return __real_unlinkat(dir, name, flags);
}

ssize_t __wrap_pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    if (lockedFd >= 0 && names(fd, "generation"))
        announced = true;
    return __real_pwrite(fd, buffer, size, offset);
}

// Emptied in place; a cut back to a length past 0 takes back a line.
int __wrap_ftruncate(int fd, off_t length)
{
    if (lockedFd >= 0 && length == 0 && names(fd, "open"))
        changing();
    return __real_ftruncate(fd, length);
}

int __wrap_open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = va_arg(args, mode_t);
    va_end(args);
    opening(AT_FDCWD, path);
    return __real_open(path, flags, mode);
}

int __wrap_openat(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = va_arg(args, mode_t);
    va_end(args);
    opening(dir, path);
    return __real_openat(dir, path, flags, mode);
}

// What a fortified build calls instead.
int __wrap___open_2(const char *path, int flags)
{
    opening(AT_FDCWD, path);
    return __real___open_2(path, flags);
}

int __wrap___openat_2(int dir, const char *path, int flags)
{
    opening(dir, path);
    return __real___openat_2(dir, path, flags);
}

}

namespace {

using namespace pt::test;

// Begins, restarts and ends with several traces open, so that the table
// grows until it is compacted, and a few samples; then ends those left
// open, the last emptying the table. Returns the ends made and counts
// the calls that failed.
int rounds(int &failed)
{
    int ends = 0;
    for (int round = 0; round < 300; ++round) {
        const int trace = round % 7 + 1;
        failed += fpBTrace(trace) != 0;
        if (round % 5 == 0)
            failed += fpBTrace(trace) != 0;   // begun again
        if (round >= 6) {
            failed += fpETrace((round - 6) % 7 + 1) != 0;
            ++ends;
        }
        if (round % 50 == 0)
            failed += fpSample(1) != 0;
    }
    for (int round = 300; round < 306; ++round, ++ends)
        failed += fpETrace((round - 6) % 7 + 1) != 0;
    return ends;
}

// Runs the rounds in a child, in a fresh state directory; `verdict`
// gives the child's status from the ends made and the calls failed.
template <typename Verdict>
void expectRounds(Verdict verdict)
{
    const std::string dir = makeTempDir();
    const Outcome outcome = runInChild([&] {
        setenv("PT_STATE_DIR", (dir + "/state").c_str(), 1);
        int failed = 0;
        const int ends = rounds(failed);
        std::fflush(stdout);
        return verdict(ends, failed);
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    removeTree(dir);
}

TEST(LockOrder, ARoundMakesNoWaitUnderTheLock)
{
    expectRounds([](int ends, int failed) {
        std::fprintf(stderr, "%d ends, %d failed, %d compactions, %d waits under the lock%s%s\n",
                     ends, failed, compactions, waits, waits > 0 ? ", first " : "", firstWait);
        // At most one compaction in 32 ends, and at least one in this many.
        return failed == 0 && waits == 0 && compactions >= 1 && compactions * 32 <= ends ? 0 : 1;
    });
}

// An end that has closed its measurement and let the lock go knows the
// table again by its generation: the rounds' emptyings and compactions,
// and a destroy's removal, each come after the generation's write in the
// same hold of the lock.
TEST(LockOrder, EveryChangeButAnAppendIsAnnouncedByTheGeneration)
{
    expectRounds([](int ends, int failed) {
        failed += fpDestroy() != 0;
        std::fprintf(stderr, "%d ends, %d failed, %d changes, %d of them unannounced\n", ends,
                     failed, changes, unannounced);
        // The last end empties the table, and the destroy removes it.
        return failed == 0 && changes >= compactions + 2 && unannounced == 0 ? 0 : 1;
    });
}

// A record reaches the records file only once the close before it is
// synced: another writer's sync of the records, or the kernel's own
// writeback, may take it to the disk at any moment after, and a close
// lost then would leave the measurement recorded and still open.
TEST(LockOrder, AnEndWritesItsRecordOnlyOnceItsCloseIsSynced)
{
    expectRounds([](int ends, int failed) {
        std::fprintf(stderr, "%d ends, %d failed, %d records written early\n", ends, failed,
                     earlyRecords);
        return failed == 0 && earlyRecords == 0 ? 0 : 1;
    });
}

}
