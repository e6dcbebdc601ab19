#include "prometheus.h"

#include <cerrno>
#include <cstring>

#include "owner.h"
#include "view.h"
#include "base/block.h"
#include "base/report.h"
#include "state/dir_lock.h"
#include "state/replace.h"
#include "state/textfile_dir.h"

namespace pt::perflib {
namespace {

constexpr const char *kDuration = "pt_measurement_duration_seconds";
constexpr const char *kLast = "pt_measurement_last_duration_seconds";
constexpr const char *kLastEnd = "pt_measurement_last_end_timestamp_seconds";

// A series line for each bucket and four more, about 110 bytes each, per
// name, the HELP and TYPE lines, and the owner line.
constexpr size_t kExpositionSize = kSlots * (kBoundCount + 5) * 128 + 2048 + kEscapedMax;

void family(Text &text, const char *name, const char *type, const char *help)
{
    append(text, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

// `<metric><suffix>{measurement="<name>"` then `,le="<le>"` where given,
// then `} `. Built by hand: the file is rewritten on every record, with
// a line per bucket. Label values are our own slot names, which need no
// escaping.
void series(Text &text, const char *metric, const char *suffix, std::string_view name,
            const char *le = nullptr)
{
    appendText(text, metric);
    appendText(text, suffix);
    appendText(text, "{measurement=\"");
    appendText(text, name);
    if (le != nullptr) {
        appendText(text, "\",le=\"");
        appendText(text, le);
    }
    appendText(text, "\"} ");
}

void histogram(Text &text, std::string_view name, const Tally &t, Buckets buckets)
{
    std::uint64_t below = 0;
    for (int i = 0; i < kBoundCount; ++i) {
        below += t.buckets[i];
        if (buckets == Buckets::Coarse && !kBounds[i].coarse)
            continue;
        series(text, kDuration, "_bucket", name, kBounds[i].le);
        appendDecimal(text, below);
        appendText(text, "\n");
    }
    series(text, kDuration, "_bucket", name, "+Inf");
    appendDecimal(text, t.count);
    appendText(text, "\n");
    series(text, kDuration, "_sum", name);
    appendSeconds(text, t.sumNs);
    appendText(text, "\n");
    series(text, kDuration, "_count", name);
    appendDecimal(text, t.count);
    appendText(text, "\n");
}

// One gauge line per name with records, from `value`, in seconds.
template <typename Value>
void gauge(Text &text, const char *metric, const Totals &totals, Value value)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (totals.tallies[slot].count == 0)
            continue;
        char name[16];
        slotName(slot, name, sizeof name);
        series(text, metric, "", name);
        appendSeconds(text, value(totals.tallies[slot]));
        appendText(text, "\n");
    }
}

}

void formatExposition(Text &text, const Totals &totals, Buckets buckets)
{
    family(text, kDuration, "histogram", "Durations of finished measurements, by name.");
    for (int slot = 0; slot < kSlots; ++slot) {
        if (totals.tallies[slot].count == 0)
            continue;
        char name[16];
        slotName(slot, name, sizeof name);
        histogram(text, name, totals.tallies[slot], buckets);
    }
    family(text, kLast, "gauge", "Duration of the latest finished measurement of each name.");
    gauge(text, kLast, totals, [](const Tally &t) { return t.lastNs; });
    family(text, kLastEnd, "gauge",
           "When the latest measurement of each name ended, in seconds since the epoch.");
    gauge(text, kLastEnd, totals, [](const Tally &t) { return t.lastEndWallNs; });
}

Stamp stampBeforeAppend(int dirFd)
{
    Stamp stamp;
    if (textfilePath() != nullptr && stampRecords(dirFd, stamp) != 0)
        stamp = kUnknown;
    return stamp;
}

namespace {

// The view's directory: open, with its owner to be.
struct View {
    Fd dir;
    const char *path = nullptr;
    Owner self;
    Buckets buckets = Buckets::Coarse;
    Block buffer;   // kExpositionSize, for pt.prom's text
};

enum class [[nodiscard]] Wanted {
    Opened,
    Unwanted,   // no PT_TEXTFILE_DIR
    Failed,     // after a message
};

// Opens the view's directory.
Wanted openView(int stateFd, View &view)
{
    view.path = textfilePath();
    if (view.path == nullptr)
        return Wanted::Unwanted;
    view.buckets = textfileBuckets();
    if (openTextfileDir(view.path, view.dir) != 0 || ownerOf(stateFd, view.self) != 0)
        return Wanted::Failed;
    if (allocateErrno(view.buffer, kExpositionSize) != 0) {
        warn("out of memory writing %s", kTextfile);
        return Wanted::Failed;
    }
    return Wanted::Opened;
}

// Waits for the textfile directory's lock: held only while pt.prom is
// written, by writers of the view alone.
int lockTextfileDir(int fd)
{
    if (waitForLockErrno(fd) != 0)
        return fail("cannot lock the textfile directory: %s; %s not written", std::strerror(errno),
                    kTextfile);
    return 0;
}

// Whether `totals` are still the newest: their file has not been
// replaced (a purge removes it, and the next writer makes another), or,
// for no records at all, none have come since.
bool newest(int stateFd, const TotalsLock &lock, const Totals &totals)
{
    Stamp now;
    if (totals.stamp == Stamp{})
        return stampRecords(stateFd, now) == 0 && now == Stamp{};
    return totalsCurrent(stateFd, lock);
}

// Replaces pt.prom with `totals`, under the textfile directory's lock.
// Synced, the temporary before its rename and the directory after: a
// power cut then leaves the old file or the new one, whole, never one of
// NULs, and once this returns the new one stays.
int putView(const View &view, const Totals &totals)
{
    Text text{view.buffer.as<char>(), view.buffer.size};
    formatOwner(text, view.self);
    formatExposition(text, totals, view.buckets);
    if (text.full)
        return fail("%s: too much to write", kTextfile);
    // Readable by the collector, which runs as its own user.
    return replaceFile(view.dir.fd, kTextfile, {text.data, text.used}, Sync::Full, 0644);
}

// Rewrites pt.prom from `totals`, under the textfile directory's lock,
// which guards the temporary against other state directories' writers,
// the owner line against a race to take it over, and newer totals
// against older ones: those not the newest are left unwritten, since a
// later writer has the newer.
int writeView(const View &view, int stateFd, const TotalsLock &lock, const Totals &totals)
{
    if (lockTextfileDir(view.dir.fd) != 0)
        return -1;
    int result = mayReplace(view.dir.fd, view.path, view.self, true);
    if (result == 0 && newest(stateFd, lock, totals))
        result = putView(view, totals);
    unlockDir(view.dir);
    return result;
}

}

int refreshView(int dirFd, const Stamp &before)
{
    View view;
    if (const Wanted wanted = openView(dirFd, view); wanted != Wanted::Opened)
        return wanted == Wanted::Unwanted ? 0 : -1;
    Stamp given = before;
    for (;;) {
        TotalsLock lock;
        const Locked locked = lockTotals(dirFd, lock);
        if (locked == Locked::Failed)
            return -1;
        // Another writer has the totals and will see this record, since
        // it looks again after letting go. A state directory that does
        // not own pt.prom is told so all the same.
        if (locked == Locked::Busy)
            return mayReplace(view.dir.fd, view.path, view.self, false);
        Totals totals;
        Stamp seen, now;
        do {
            if (updateTotals(dirFd, lock, given, totals, seen) != 0
                || writeView(view, dirFd, lock, totals) != 0)
                return -1;
            given = kUnknown;   // only the first pass follows this call's own record
            if (stampRecords(dirFd, now) != 0)
                return -1;
        } while (now != seen && totalsCurrent(dirFd, lock));
        lock.reset();   // let go, then look again: a record may have come meanwhile
        if (stampRecords(dirFd, now) != 0)
            return -1;
        if (now == seen)
            return 0;
    }
}

int writePurgedView(int dirFd)
{
    View view;
    if (const Wanted wanted = openView(dirFd, view); wanted != Wanted::Opened)
        return wanted == Wanted::Unwanted ? 0 : -1;
    if (lockTextfileDir(view.dir.fd) != 0)
        return -1;
    // The records are read under the textfile directory's lock: what is
    // written then is as new as anything written before it, and a writer
    // holding totals from before the purge finds them removed and writes
    // nothing after it. Not under the totals' lock, which a writer stuck
    // on another textfile directory may hold.
    Totals totals;
    int result = mayReplace(view.dir.fd, view.path, view.self, true);
    if (result == 0)
        result = sumRecords(dirFd, totals);
    if (result == 0)
        result = putView(view, totals);
    unlockDir(view.dir);
    return result;
}

}
