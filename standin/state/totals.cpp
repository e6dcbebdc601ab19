#include "totals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "own_file.h"
#include "reading.h"
#include "replace.h"
#include "base/block.h"
#include "base/report.h"
#include "base/text.h"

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

// "stamp <device> <inode> <size> <modified ns> <changed ns> <tail>"
bool parseStamp(std::string_view line, Totals &totals)
{
    std::string_view f[7];
    Stamp &stamp = totals.stamp;
    return splitFields(line, f) && f[0] == "stamp" && parseDecimal(f[1], stamp.device)
           && parseDecimal(f[2], stamp.inode) && parseDecimal(f[3], stamp.size)
           && parseDecimal(f[4], stamp.modified) && parseDecimal(f[5], stamp.changed)
           && parseHex(f[6], totals.tail);
}

// "<name> <count> <sum ns> <last ns> <last end wall ns> <bucket counts>"
bool parseTally(std::string_view line, Totals &totals, int &slot)
{
    std::string_view f[5 + kBoundCount];
    if (!splitFields(line, f))
        return false;
    slot = slotOf(f[0]);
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

// Empty totals, without the copy of a temporary that `= {}` makes: they
// are rewritten whole on every record.
void clear(Totals &totals)
{
    totals.stamp = {};
    totals.tail = 0;
    totals.tallies.fill(Tally{});
}

// A tally line's longest form, and the longest totals file: a stamp,
// a line per name and the closing line.
constexpr size_t kLine = 64 + 21 * (5 + kBoundCount);
constexpr size_t kTotalsMax = (kSlots + 1) * kLine + 32;

// FNV-1a over the file's lines: the totals are rewritten in place, so a
// write cut short (or a page lost) leaves old and new bytes mixed.
std::uint64_t checksum(std::string_view bytes)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Parses `text`, a whole totals file: the stamp, a line per name, and
// "end <checksum>" over the bytes before it, then nothing.
bool parseTotals(std::string_view text, Totals &totals)
{
    clear(totals);
    if (text.size() < 2 || text.back() != '\n')
        return false;
    const size_t last = text.rfind('\n', text.size() - 2);
    if (last == std::string_view::npos)
        return false;
    // string_view's substr may throw, which the stand-in cannot link.
    const std::string_view body(text.data(), last + 1);
    const std::string_view closing(text.data() + last + 1, text.size() - last - 2);
    std::string_view f[2];
    std::uint64_t sealed;
    if (!splitFields(closing, f) || f[0] != "end" || !parseHex(f[1], sealed)
        || sealed != checksum(body))
        return false;
    std::array<bool, kSlots> named{};
    size_t lines = 0;
    for (const char *at = body.data(), *end = at + body.size(); at < end;) {
        const char *newline = static_cast<const char *>(std::memchr(at, '\n', end - at));
        const std::string_view line(at, static_cast<size_t>(newline - at));
        at = newline + 1;
        if (lines++ == 0) {
            if (!parseStamp(line, totals))
                return false;
            continue;
        }
        int slot;
        if (!parseTally(line, totals, slot) || named[slot])
            return false;   // damaged, or a name twice
        named[slot] = true;
    }
    return lines > 0 && totalsHold(totals);
}

// The stored totals, if they are whole and hold; false means rebuild
// them, also after a read error: they are only ever a copy of records.
bool readTotals(int fd, Totals &totals)
{
    // From the heap: a caller's thread may have a small stack.
    Block block;
    if (allocate(block, kTotalsMax + 1, kTotalsFile) != 0)
        return false;
    char *const buffer = block.as<char>();
    size_t got = 0;
    while (got < kTotalsMax + 1) {
        const ssize_t n = pread(fd, buffer + got, kTotalsMax + 1 - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got <= kTotalsMax && parseTotals({buffer, got}, totals);
}

// readAt of the records, with its one message. Returns 0 or -1.
int readRecordsAt(int fd, char *into, size_t want, off_t at)
{
    const Got got = readAt(fd, into, want, at);
    if (got == Got::Whole)
        return 0;
    if (got == Got::CutShort)
        return cutShort(kRecordFile);
    return fail("cannot read %s: %s", kRecordFile, std::strerror(errno));
}

// The checksum of the (at most) 64 bytes before `at`: a record's end
// time in nanoseconds makes it all but unique to its file.
int tailOf(int fd, off_t at, std::uint64_t &tail)
{
    char bytes[64];
    const off_t from = at > static_cast<off_t>(sizeof bytes) ? at - static_cast<off_t>(sizeof bytes) : 0;
    const size_t n = static_cast<size_t>(at - from);
    if (readRecordsAt(fd, bytes, n, from) != 0)
        return -1;
    tail = checksum({bytes, n});
    return 0;
}

// Where the last complete line of `fd` between `from` and `to` ends:
// bytes after it are an append still in flight, not damage.
int lastLineEnd(int fd, off_t from, off_t to, off_t &end)
{
    char buffer[4096];
    for (off_t high = to; high > from;) {
        const off_t low = high - from > static_cast<off_t>(sizeof buffer)
                              ? high - static_cast<off_t>(sizeof buffer)
                              : from;
        const size_t n = static_cast<size_t>(high - low);
        if (readRecordsAt(fd, buffer, n, low) != 0)
            return -1;
        if (const void *newline = memrchr(buffer, '\n', n)) {
            end = low + (static_cast<const char *>(newline) - buffer) + 1;
            return 0;
        }
        high = low;
    }
    end = from;
    return 0;
}

// Tallies the records from `from` to `end`, a line's end, with one
// warning for those damaged. Returns 0, or -1 after a message.
int addLines(LineReader &reader, off_t from, off_t end, Totals &totals)
{
    if (rangeLines(reader, from, end) != 0)
        return -1;
    size_t bad = 0;
    std::string_view line;
    Next got;
    while ((got = nextLine(reader, line)) == Next::Line) {
        Record record;
        if (parseRecord(line, record))
            tally(totals, record);
        else
            ++bad;
    }
    if (got == Next::Failed)
        return -1;
    warnSkipped(kRecordFile, bad + reader.skipped);
    return 0;
}

// The bucket counts, each after a space: most are 0, and a record
// rewrites them all, so they are put together here and appended once.
void appendBuckets(Text &text, const std::array<std::uint64_t, kBoundCount> &buckets)
{
    char line[21 * kBoundCount];
    char *p = line;
    for (std::uint64_t n : buckets) {
        *p++ = ' ';
        char digits[20];
        char *d = digits + sizeof digits;
        do {
            *--d = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        const size_t size = static_cast<size_t>(digits + sizeof digits - d);
        std::memcpy(p, d, size);
        p += size;
    }
    appendText(text, {line, static_cast<size_t>(p - line)});
}

Stamp stampOf(const struct stat &st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim)};
}

// Whether `later` is the file `stored` summed, changed since only by
// appends. `before` may show an edit that the appends since then hide.
bool onlyAppended(const Stamp &stored, const Stamp &before, const Stamp &later)
{
    const auto sameTimes = [&](const Stamp &s) {
        return s.modified == stored.modified && s.changed == stored.changed;
    };
    const auto sameFile = [&](const Stamp &s) {
        return s.device == stored.device && s.inode == stored.inode;
    };
    if (!sameFile(later) || later.size < stored.size)
        return false;
    if (later.size == stored.size && !sameTimes(later))
        return false;
    return !(sameFile(before)
             && (before.size < stored.size || (before.size == stored.size && !sameTimes(before))));
}

}

bool totalsHold(const Totals &totals)
{
    constexpr std::uint64_t kTop = kBounds[kBoundCount - 1].ns;
    for (const Tally &t : totals.tallies) {
        if (t.count == 0) {
            if (t.sumNs != 0 || t.lastNs != 0 || t.lastEndWallNs != 0 || t.buckets != Tally{}.buckets)
                return false;
            continue;
        }
        unsigned __int128 counted = 0, lower = 0, upper = 0;
        bool unbounded = false;
        for (int i = 0; i < kBoundCount; ++i) {
            const unsigned __int128 c = t.buckets[i];
            if (c == 0)
                continue;   // most are, and add nothing
            counted += c;
            lower += c * (i == 0 ? 0 : kBounds[i - 1].ns + 1);
            unbounded |= __builtin_add_overflow(upper, c * kBounds[i].ns, &upper);
        }
        if (counted > t.count)
            return false;
        // What no bound holds lies past the last one.
        const unsigned __int128 past = t.count - counted;
        if (__builtin_add_overflow(lower, past * (kTop + 1), &lower))
            return false;
        unbounded |= __builtin_add_overflow(upper, past * UINT64_MAX, &upper);
        if (t.sumNs < lower || (!unbounded && t.sumNs > upper))
            return false;
        int last = 0;
        while (last < kBoundCount && t.lastNs > kBounds[last].ns)
            ++last;
        if ((last < kBoundCount ? t.buckets[last] : past) == 0)
            return false;
    }
    return true;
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
        return fail("cannot examine %s: %s", kRecordFile, std::strerror(errno));
    }
    stamp = stampOf(st);
    return 0;
}

int storeTotals(int fd, const Totals &totals)
{
    Block block;
    if (allocateErrno(block, kTotalsMax) != 0)
        return fail("out of memory writing %s", kTotalsFile);
    Text text{block.as<char>(), block.size};
    const Stamp &s = totals.stamp;
    append(text, "stamp %llu %llu %llu %llu %llu %llx\n", static_cast<unsigned long long>(s.device),
           static_cast<unsigned long long>(s.inode), static_cast<unsigned long long>(s.size),
           static_cast<unsigned long long>(s.modified), static_cast<unsigned long long>(s.changed),
           static_cast<unsigned long long>(totals.tail));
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
        appendBuckets(text, t.buckets);
        appendText(text, "\n");
    }
    append(text, "end %016llx\n",
           static_cast<unsigned long long>(checksum({text.data, text.used})));
    if (text.full)   // sealed short, they would pass for whole
        return fail("%s: too much to write", kTotalsFile);
    // Unsynced: after a crash the checksum or the stamp sends the next
    // writer back to the records.
    for (size_t done = 0; done < text.used;) {
        const ssize_t n = pwrite(fd, text.data + done, text.used - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write %s: %s", kTotalsFile, std::strerror(n < 0 ? errno : ENOSPC));
        done += static_cast<size_t>(n);
    }
    if (ftruncate(fd, static_cast<off_t>(text.used)) != 0)
        return fail("cannot write %s: %s", kTotalsFile, std::strerror(errno));
    return 0;
}

Locked lockTotals(int dirFd, TotalsLock &lock)
{
    // One a purge removes as it is opened is made anew.
    Fd file;
    Found found;
    while ((found = openOwnFile(dirFd, kTotalsFile, O_RDWR | O_CREAT, file)) == Found::Absent) {
    }
    if (found == Found::Failed)
        return Locked::Failed;
    lock = static_cast<Fd &&>(file);
    int result;
    while ((result = flock(lock.fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result == 0)
        return Locked::Held;
    if (errno == EWOULDBLOCK)
        return Locked::Busy;
    warn("cannot lock %s: %s", kTotalsFile, std::strerror(errno));
    return Locked::Failed;
}

bool totalsCurrent(int dirFd, const TotalsLock &lock)
{
    struct stat held, named;
    return fstat(lock.fd, &held) == 0
           && fstatat(dirFd, kTotalsFile, &named, AT_SYMLINK_NOFOLLOW) == 0
           && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int updateTotals(int dirFd, const TotalsLock &lock, const Stamp &before, Totals &totals,
                 Stamp &seen)
{
    const bool stored = readTotals(lock.fd, totals);
    LineReader reader;
    const Found there = openLines(reader, dirFd, kRecordFile);
    if (there == Found::Failed)
        return -1;
    struct stat st;
    if (there == Found::There && fstat(reader.fd, &st) != 0)
        return fail("cannot examine %s: %s", kRecordFile, std::strerror(errno));
    seen = there == Found::There ? stampOf(st) : Stamp{};
    // No records, no totals: a purge or a destroy leaves none behind.
    if (seen == Stamp{}) {
        clear(totals);
        return totalsCurrent(dirFd, lock) ? removeTotals(dirFd) : 0;
    }
    bool catchUp = stored && onlyAppended(totals.stamp, before, seen);
    const off_t summed = static_cast<off_t>(totals.stamp.size);
    if (catchUp) {
        std::uint64_t tail;
        if (tailOf(reader.fd, summed, tail) != 0)
            return -1;
        catchUp = tail == totals.tail;
    }
    const off_t from = catchUp ? summed : 0;
    if (!catchUp)
        clear(totals);
    off_t end;
    if (lastLineEnd(reader.fd, from, st.st_size, end) != 0)
        return -1;
    if (catchUp && end == from)
        return 0;   // nothing whole was added: what is stored stands
    if (addLines(reader, from, end, totals) != 0)
        return -1;
    totals.stamp = seen;
    totals.stamp.size = static_cast<std::uint64_t>(end);
    if (tailOf(reader.fd, end, totals.tail) != 0)
        return -1;
    return storeTotals(lock.fd, totals);
}

int sumRecords(int dirFd, Totals &totals)
{
    clear(totals);
    LineReader reader;
    const Found there = openLines(reader, dirFd, kRecordFile);
    off_t end;
    if (there != Found::There)
        return there == Found::Absent ? 0 : -1;
    return lastLineEnd(reader.fd, 0, reader.size, end) == 0 ? addLines(reader, 0, end, totals) : -1;
}

int removeTotals(int dirFd)
{
    return removeFile(dirFd, kTotalsFile);
}

}
