#include "generation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "own_file.h"
#include "base/report.h"
#include "base/text.h"

namespace pt::perflib {
namespace {

constexpr const char *kGenerationFile = "generation";

// "<table> <destroyed>\n", each 20 digits wide, so that a count written
// over another always covers it whole.
constexpr int kWidth = 20;
constexpr size_t kLength = 2 * kWidth + 2;

bool parseGeneration(const char *text, size_t size, Generation &out)
{
    if (size != kLength || text[kWidth] != ' ' || text[kLength - 1] != '\n')
        return false;
    std::uint64_t table, destroyed;
    if (!parseDecimal({text, kWidth}, table)
        || !parseDecimal({text + kWidth + 1, kWidth}, destroyed))
        return false;
    out = {table, destroyed};
    return true;
}

// Past the count before, and past the boot's clock: a count read as 0
// from a damaged or removed file then still moves past every count that
// a running end may hold.
std::uint64_t next(std::uint64_t count)
{
    const std::uint64_t clock = now(CLOCK_BOOTTIME);
    return count + 1 > clock ? count + 1 : clock;
}

}

void prepareGeneration(int dirFd, GenerationFile &generation)
{
    Fd file{openat(dirFd, kGenerationFile, O_RDWR | kOwnOpen)};
    struct stat st;
    if (file.fd >= 0 && stillOurs(file.fd, st) == 0)
        generation.file = static_cast<Fd &&>(file);
}

int readGeneration(int dirFd, GenerationFile &generation, const char *consequence)
{
    generation.seen = {};
    if (generation.file.fd < 0) {
        const Found found = openOwnFile(dirFd, kGenerationFile, O_RDWR, generation.file);
        if (found != Found::There)
            return found == Found::Absent ? 0 : -1;
    }
    // One byte more than the line, so that a longer file reads as damaged.
    char text[kLength + 1];
    ssize_t n;
    while ((n = pread(generation.file.fd, text, sizeof text, 0)) < 0 && errno == EINTR) {
    }
    if (n < 0 && consequence != nullptr)
        return fail("cannot read %s: %s; %s", kGenerationFile, std::strerror(errno), consequence);
    if (n < 0)
        return cannot("read", kGenerationFile, errno);
    (void)parseGeneration(text, static_cast<size_t>(n), generation.seen);   // damaged: 0 0
    return 0;
}

int rereadGeneration(int dirFd, GenerationFile &generation, const char *consequence)
{
    // Removed or replaced, the file read before has no link left; the
    // one of that name now is opened and checked afresh.
    struct stat st;
    if (generation.file.fd >= 0 && (fstat(generation.file.fd, &st) != 0 || st.st_nlink != 1))
        generation.file.reset();
    return readGeneration(dirFd, generation, consequence);
}

int advanceGeneration(int dirFd, GenerationFile &generation, bool destroying)
{
    struct stat st;
    if (generation.file.fd < 0
        && openOwn(dirFd, kGenerationFile, O_RDWR | O_CREAT, st, generation.file) != 0)
        return -1;
    const Generation to{next(generation.seen.table),
                        destroying ? next(generation.seen.destroyed) : generation.seen.destroyed};
    char text[kLength + 1];
    std::snprintf(text, sizeof text, "%0*llu %0*llu\n", kWidth,
                  static_cast<unsigned long long>(to.table), kWidth,
                  static_cast<unsigned long long>(to.destroyed));
    const ssize_t n = pwrite(generation.file.fd, text, kLength, 0);
    if (n != static_cast<ssize_t>(kLength))
        return cannot("write", kGenerationFile, n < 0 ? errno : ENOSPC);
    generation.seen = to;
    return 0;
}

}
