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

// Replaces the table by its open lines.
int writeOpen(int dirFd, const OpenTraces &traces)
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
    return replaceFile(dirFd, kOpenFile, {text.data, text.used}, Sync::None);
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
    // The file first, then the name that the rename gave it.
    if ((fd < 0 || fdatasync(fd) == 0) && (!replaced || fsync(dirFd) == 0))
        return 0;
    warn("cannot sync %s: %s; %s", kOpenFile, std::strerror(errno), consequence);
    return -1;
}

int reopenTrace(int dirFd, Appended &closed, bool replaced, int trace, const OpenTrace &open)
{
    char line[16];
    const int n = std::snprintf(line, sizeof line, "%d closed\n", trace);
    struct stat st;
    if (!replaced && closed.before >= 0 && fstat(closed.fd, &st) == 0 && st.st_nlink == 1
        && st.st_size == closed.before + n)
        return cutBack(closed);
    OpenTable table;
    if (readOpen(dirFd, table, open.boot, Reading::ForChange) != 0)
        return -1;
    if (table.traces[trace].open)
        return 0;   // begun again since: that start stands
    return appendOpen(dirFd, table, trace, open);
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
    if (ended && live == 0)
        return table.lines > 0 ? emptyKept(table.kept) : 0;
    if (table.lines - live < kCompactAfter)
        return 0;
    table.replaced = true;
    return writeOpen(dirFd, table.traces);
}

int removeOpen(int dirFd)
{
    return removeFile(dirFd, kOpenFile);
}

}
