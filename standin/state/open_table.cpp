#include "open_table.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "own_file.h"
#include "reading.h"
#include "replace.h"
#include "base/fd.h"
#include "base/report.h"
#include "base/text.h"

namespace pt::perflib {
namespace {

constexpr const char *kOpenFile = "open";

// "<trace> <start mono ns> <start wall ns> <boot ID>", or the older line
// without the boot ID: the trace's start. "<trace> closed": its end.
// Every call reads the whole table under the lock, so the fields are
// found with memchr, at most four, the last taking the rest; each is
// then checked whole, which refuses all that splitFields would: an
// empty field, a fifth one, a stray blank or control character.
bool parseOpen(std::string_view line, OpenTable &table, std::string_view boot)
{
    std::string_view f[4];
    size_t n = 0;
    const char *at = line.data();
    const char *const end = at + line.size();
    for (;;) {
        const auto *space = n < 3 ? static_cast<const char *>(
                                        std::memchr(at, ' ', static_cast<size_t>(end - at)))
                                  : nullptr;
        const char *const stop = space != nullptr ? space : end;
        f[n++] = {at, static_cast<size_t>(stop - at)};
        if (space == nullptr)
            break;
        at = space + 1;
    }
    std::uint64_t trace, mono, wall;
    if (n < 2 || !parseDecimal(f[0], trace) || trace < 1 || trace > kLastTrace)
        return false;
    if (n == 2) {
        if (f[1] != "closed")
            return false;
        table.traces[trace] = {};
        return true;
    }
    // The running boot's ID is a shortcut past the shape check, never a
    // way around its length: the field is copied whole below.
    if (!parseDecimal(f[1], mono) || !parseDecimal(f[2], wall)
        || (n == 4 && (f[3].size() != kBootIdLength || (f[3] != boot && !bootIdShape(f[3])))))
        return false;
    OpenTrace &open = table.traces[trace];
    open.open = true;
    open.startMono = mono;
    open.startWall = wall;
    open.boot.text[0] = '\0';
    if (n == 4) {
        std::memcpy(open.boot.text, f[3].data(), kBootIdLength);
        open.boot.text[kBootIdLength] = '\0';
    }
    return true;
}

// Lines that no longer count before the table is replaced by its open
// ones: each end leaves two, so a replace comes at most once in 64 ends.
constexpr size_t kCompactAfter = 128;

void openLine(Text &text, int trace, const OpenTrace &open)
{
    append(text, "%d %llu %llu%s%s\n", trace, static_cast<unsigned long long>(open.startMono),
           static_cast<unsigned long long>(open.startWall), open.boot.text[0] != '\0' ? " " : "",
           open.boot.text);
}

// Replaces the table by its open lines, `size` bytes.
int writeOpen(int dirFd, const OpenTraces &traces, off_t &size)
{
    char buffer[kSlots * 96];
    Text text{buffer, sizeof buffer};
    for (int trace = 1; trace <= kLastTrace; ++trace)
        if (traces[trace].open)
            openLine(text, trace, traces[trace]);
    if (text.full) {
        warn("%s: too much to write", kOpenFile);
        return -1;
    }
    size = static_cast<off_t>(text.used);
    return replaceFile(dirFd, kOpenFile, {text.data, text.used}, Sync::None);
}

// Whether a line of `trace` lies in bytes `from` to `to` of the table
// read through `fd`: a start or a close made since those bytes began,
// or a damaged line that might be either. Returns 1, 0, or -1 after a
// message.
int mentions(int fd, off_t from, off_t to, int trace)
{
    LineReader reader;
    reader.fd = fd;
    reader.name = kOpenFile;
    reader.size = to;
    if (rangeLines(reader, from, to) != 0)
        return -1;
    char prefix[8];
    const int n = std::snprintf(prefix, sizeof prefix, "%d ", trace);
    const std::string_view own{prefix, static_cast<size_t>(n)};
    std::string_view line;
    Next got;
    while ((got = nextLine(reader, line)) == Next::Line)
        // Compared by hand: string_view's substr brings the runtime's throw.
        if (line.size() >= own.size() && std::memcmp(line.data(), own.data(), own.size()) == 0)
            return 1;
    return got == Next::Failed ? -1 : 0;
}

// What a take-back says when the table is no longer the one it closed.
int changedSince(int trace)
{
    warn("fpETrace: open has changed since measurement %d was closed; "
         "measurement %d ended unrecorded", trace, trace);
    return -1;
}

}

int readOpen(int dirFd, OpenTable &table, const BootId &boot, Reading reading)
{
    // Most lines are of the running boot: one comparison checks them.
    const std::string_view running = boot.text[0] != '\0' ? boot.text : "-";
    LineReader reader;
    const Found there = reading == Reading::Only
                            ? openLines(reader, dirFd, kOpenFile)
                            : openLinesKept(reader, dirFd, kOpenFile, reading == Reading::Creating,
                                            table.kept);
    table.size = reader.size;
    return readOpenedLines(reader, there, [&](std::string_view line) {
        ++table.lines;
        return parseOpen(line, table, running);
    });
}

int appendOpen(int dirFd, OpenTable &table, int trace, const OpenTrace &open)
{
    char buffer[96];
    Text text{buffer, sizeof buffer};
    openLine(text, trace, open);
    const std::string_view line{text.data, text.used};
    if (table.kept.fd < 0 || table.replaced)
        return appendLine(dirFd, kOpenFile, line);
    return appendToKept(table.kept, table.size, line);
}

int closeOpen(OpenTable &table, int trace)
{
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%d closed\n", trace);
    if (appendToKept(table.kept, table.size, {line, static_cast<size_t>(n)}) != 0)
        return -1;
    ++table.lines;
    table.size = table.kept.before + n;
    return 0;
}

int syncOpen(int dirFd, int fd, bool replaced, const char *consequence)
{
    Fd named;
    if (replaced) {
        if (openOwnFile(dirFd, kOpenFile, O_RDONLY, named) == Found::Failed)
            return -1;
        fd = named.fd;   // -1 when absent: a destroy took it, and syncs its removal
    }
    // A table replaced: the new file, then the name the rename gave it.
    // Or else the close written out to the device: the record is
    // appended only after that, and whatever makes it last (this call's
    // sync of it, another writer's, the kernel's own journal commit)
    // commits the journal in order and flushes the device's cache first,
    // so the close lasts whenever the record does, at the cost of no
    // journal commit of its own.
    constexpr unsigned kWritten =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (replaced ? (fd < 0 || fdatasync(fd) == 0) && fsync(dirFd) == 0
                 : fd < 0 || sync_file_range(fd, 0, 0, kWritten) == 0)
        return 0;
    warn("cannot sync %s: %s; %s", kOpenFile, std::strerror(errno), consequence);
    return -1;
}

int currentGeneration(int dirFd, OpenTable &table)
{
    if (table.generationRead)
        return 0;
    if (readGeneration(dirFd, table.generation) != 0)
        return -1;
    table.generationRead = true;
    return 0;
}

int takeBack(int dirFd, Closed &closed, const Generation &now, int trace, const OpenTrace &open)
{
    // Emptied, compacted or removed since: what this close made may be
    // gone, and bytes that look the same may be another's.
    if (now.table != closed.left.table)
        return changedSince(trace);
    // The file the close left, appended to alone since: the one it was
    // made through, still open, so that no other file has its inode; or
    // the one its compaction put in place.
    Appended named;
    Appended &file = closed.replaced ? named : closed.kept;
    struct stat st;
    if (closed.replaced) {
        named.name = kOpenFile;
        if (openOwn(dirFd, kOpenFile, O_RDWR | O_APPEND, st, named) != 0)
            return -1;
    } else if (file.fd < 0 || fstat(file.fd, &st) != 0) {
        return cannot("examine", kOpenFile, errno);
    }
    // Changed by hand, which no generation tells.
    if (st.st_nlink != 1 || st.st_size < closed.size)
        return changedSince(trace);
    if (!closed.replaced && closed.kept.before >= 0 && st.st_size == closed.size)
        return cutBack(closed.kept);
    if (const int since = mentions(file.fd, closed.size, st.st_size, trace); since != 0) {
        if (since > 0)
            warn("fpETrace: measurement %d has been begun again since it was closed; "
                 "the one closed ended unrecorded", trace);
        return -1;
    }
    char buffer[96];
    Text text{buffer, sizeof buffer};
    openLine(text, trace, open);
    return appendToKept(file, st.st_size, {text.data, text.used});
}

size_t openCount(const OpenTraces &traces)
{
    size_t count = 0;
    for (const OpenTrace &trace : traces)
        count += trace.open;
    return count;
}

int compactOpen(int dirFd, OpenTable &table, bool ended)
{
    const size_t live = openCount(table.traces);
    const bool empty = ended && live == 0;
    if (empty ? table.lines == 0 : table.lines - live < kCompactAfter)
        return 0;
    if (currentGeneration(dirFd, table) != 0
        || advanceGeneration(dirFd, table.generation, false) != 0)
        return -1;
    if (empty) {
        if (emptyKept(table.kept) != 0)
            return -1;
        table.size = 0;
        return 0;
    }
    off_t size;
    if (writeOpen(dirFd, table.traces, size) != 0)
        return -1;
    table.replaced = true;
    table.size = size;
    return 0;
}

int removeOpen(int dirFd)
{
    return removeFile(dirFd, kOpenFile);
}

}
