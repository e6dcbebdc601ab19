#include "metrics.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "files.h"
#include "report.h"
#include "text.h"

namespace pt::perflib {
namespace {

constexpr const char *kTotalsFile = "totals";

// A sum that may pass 64 bits, in decimal.
bool parseSum(std::string_view text, unsigned __int128 &value)
{
    if (text.empty() || text.size() > 39)
        return false;
    unsigned __int128 result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned __int128 next = result * 10 + static_cast<unsigned>(c - '0');
        if (next / 10 != result)
            return false;
        result = next;
    }
    value = result;
    return true;
}

// "stamp <device> <inode> <size> <modified ns> <changed ns>"
bool parseStamp(std::string_view line, Stamp &stamp)
{
    std::string_view f[6];
    return splitFields(line, f) && f[0] == "stamp" && parseDecimal(f[1], stamp.device)
           && parseDecimal(f[2], stamp.inode) && parseDecimal(f[3], stamp.size)
           && parseDecimal(f[4], stamp.modified) && parseDecimal(f[5], stamp.changed);
}

// "<name> <count> <sum ns> <last ns> <last end wall ns> <bucket counts>"
bool parseTally(std::string_view line, Totals &totals)
{
    std::string_view f[5 + kBoundCount];
    if (!splitFields(line, f))
        return false;
    const int slot = slotOf(f[0]);
    if (slot < 0)
        return false;
    Tally &t = totals.tallies[slot];
    if (!parseDecimal(f[1], t.count) || !parseSum(f[2], t.sumNs) || !parseDecimal(f[3], t.lastNs)
        || !parseDecimal(f[4], t.lastEndWallNs))
        return false;
    for (int i = 0; i < kBoundCount; ++i)
        if (!parseDecimal(f[5 + i], t.buckets[i]))
            return false;
    return true;
}

// The stored totals: 0 if they are whole, 1 if they are to be rebuilt
// (absent, damaged or cut short by a read error), -1 if the file cannot
// be opened or is not ours (a message has been written): a rebuild could
// not replace it either, and would only say so again.
int readTotals(int dirFd, Totals &totals)
{
    totals = {};
    LineReader reader;
    const int there = openLines(reader, dirFd, kTotalsFile);
    if (there <= 0)
        return there < 0 ? -1 : 1;
    size_t lines = 0;
    std::string_view line;
    int got;
    while ((got = nextLine(reader, line)) > 0)
        if (!(lines++ == 0 ? parseStamp(line, totals.stamp) : parseTally(line, totals)))
            return 1;
    return got == 0 && lines > 0 && reader.skipped == 0 ? 0 : 1;
}

int rebuildTotals(int dirFd, Totals &totals)
{
    totals = {};
    // Stamped first: under the exclusive lock nothing is appended meanwhile.
    if (stampRecords(dirFd, totals.stamp) != 0)
        return -1;
    return readRecords(dirFd, [&](const Record &record) {
        tally(totals, record);
        return true;
    });
}

int writeTotals(int dirFd, const Totals &totals)
{
    constexpr size_t kLine = 64 + 21 * (5 + kBoundCount);
    char buffer[(kSlots + 1) * kLine];
    Text text{buffer, sizeof buffer};
    const Stamp &s = totals.stamp;
    append(text, "stamp %llu %llu %llu %llu %llu\n", static_cast<unsigned long long>(s.device),
           static_cast<unsigned long long>(s.inode), static_cast<unsigned long long>(s.size),
           static_cast<unsigned long long>(s.modified), static_cast<unsigned long long>(s.changed));
    for (int slot = 0; slot < kSlots; ++slot) {
        const Tally &t = totals.tallies[slot];
        if (t.count == 0)
            continue;
        char name[16];
        slotName(slot, name, sizeof name);
        appendText(text, name);
        const unsigned __int128 fields[] = {t.count, t.sumNs, t.lastNs, t.lastEndWallNs};
        for (unsigned __int128 n : fields) {
            appendText(text, " ");
            appendDecimal(text, n);
        }
        for (std::uint64_t n : t.buckets) {
            appendText(text, " ");
            appendDecimal(text, n);
        }
        appendText(text, "\n");
    }
    // Unsynced: after a crash the totals are rebuilt from the records.
    return replaceFile(dirFd, kTotalsFile, {text.data, text.used}, Sync::None);
}

}

void tally(Totals &totals, const Record &record)
{
    Tally &t = totals.tallies[record.slot];
    ++t.count;
    t.sumNs += record.elapsedNs;
    t.lastNs = record.elapsedNs;
    t.lastEndWallNs = record.endWallNs;
    for (int i = 0; i < kBoundCount; ++i)
        if (record.elapsedNs <= kBounds[i].ns) {
            ++t.buckets[i];
            break;
        }
}

int stampRecords(int dirFd, Stamp &stamp)
{
    stamp = {};
    struct stat st;
    if (fstatat(dirFd, kRecordFile, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return 0;
        warn("cannot examine %s: %s", kRecordFile, std::strerror(errno));
        return -1;
    }
    stamp = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
             static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
             nanoseconds(st.st_ctim)};
    return 0;
}

int updateTotals(int dirFd, const Stamp &before, const Record *added, Totals &totals)
{
    const int stored = readTotals(dirFd, totals);
    if (stored < 0)
        return -1;
    if (stored == 0 && totals.stamp == before) {
        if (added != nullptr)
            tally(totals, *added);
        if (stampRecords(dirFd, totals.stamp) != 0)
            return -1;
    } else if (rebuildTotals(dirFd, totals) != 0) {
        return -1;
    }
    // No records, no totals: a purge or a destroy leaves none behind.
    if (totals.stamp == Stamp{})
        return removeTotals(dirFd);
    return writeTotals(dirFd, totals);
}

int removeTotals(int dirFd)
{
    return removeFile(dirFd, kTotalsFile);
}

}
