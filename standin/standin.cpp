// Stand-in for the performance library: a small measurement recorder
// that keeps its state in one directory. Every call appends a line to
// the perf log, except the one that destroys it.
//
// Nothing that waits may fall inside a measurement or hold up another
// call: fpETrace reads its clock before it opens anything, fpBTrace
// reads its clock last, just before it writes; the lock is held for
// appends only, and the syncs, the view and the printing come after it
// is released; shows never wait for the lock.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "measurements.h"
#include "metrics.h"
#include "fd.h"
#include "files.h"
#include "perf_log.h"
#include "performance.h"
#include "perflib.h"
#include "prometheus.h"
#include "report.h"
#include "sample.h"
#include "state_dir.h"
#include "std_fds.h"
#include "symbols.h"
#include "text.h"

namespace {

using namespace pt::perflib;

struct Number {
    char text[16];
    explicit Number(int value) { std::snprintf(text, sizeof text, "%d", value); }
};

// What a call that changes the state says: a line for stdout, printed
// once the lock is released, and its outcome in the perf log. `view`
// asks for the Prometheus view to follow the records once the lock is
// released, as a record always does; it cannot undo the success, only
// fail the call after it. A record appended under the lock is synced
// after it is released, and stands whether or not it is printed.
struct Reply {
    char said[160] = "";
    char logged[96] = "";
    bool inLog = false;      // the body wrote its own log line
    bool removed = false;    // files went: their removal is synced before it is told
    bool view = false;       // the Prometheus view is to be emptied with the records
    Stamp before = kUnknown;   // the records before this call's own, for the view
    Appended record;         // open when a record awaits its sync
    Fd log;                  // the perf log, opened before the lock
    Appended table;          // the open table, closed once the lock is released
    bool replaced = false;   // the open table was compacted into a new file
    int ended = 0;           // a measurement closed, its record still to append
    Record done;             // that record
    OpenTrace start;         // and its start, put back if it cannot be appended
};

// Hands the open table's descriptor to the reply, so that its close
// (and an end's sync) comes after the lock is released.
struct CloseLater {
    OpenTable &table;
    Reply &reply;
    ~CloseLater()
    {
        reply.table.fd = table.kept.fd;
        reply.table.name = table.kept.name;
        reply.table.before = table.kept.before;
        reply.replaced = table.replaced;
        table.kept.fd = -1;
    }
};
// What a removal whose sync failed has done all the same.
constexpr const char *kRemovedUnsynced =
    "the data is removed, but the removal may not survive a power cut";

template <size_t N>
[[gnu::format(printf, 2, 3)]] void put(char (&out)[N], const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, N, format, args);
    va_end(args);
}

// Makes a success known once the lock is released: a removal synced,
// so that what is told survives a power cut, then the line printed and
// its delivery checked. Returns 0, or -1 after one message, with the
// outcome to log amended.
int tell(int dirFd, Reply &reply)
{
    if (reply.removed && syncDirectory(dirFd, kRemovedUnsynced) != 0) {
        put(reply.logged, "removed; sync failed");
        return -1;
    }
    // Measurements removed leave the view emptied and synced before it is
    // told, so that a printed purge never comes back in pt.prom.
    if (reply.removed && reply.view && writePurgedView(dirFd) != 0) {
        put(reply.logged, "removed; view failed");
        return -1;
    }
    const bool recorded = reply.record.fd >= 0;
    std::fputs(reply.said, stdout);
    if (checkOutput(recorded ? "; the measurement is recorded, only its printing failed"
                                   : "")
        != 0) {
        const size_t n = std::strlen(reply.logged);
        std::snprintf(reply.logged + n, sizeof reply.logged - n, "%s",
                      recorded ? "; recorded; output failed" : "; output failed");
        return -1;
    }
    return 0;
}

// What follows a record appended under the lock, once the lock is
// released: its sync, which concurrent ones share through the file
// system's journal commits, the telling, its log line, appended without
// the lock as one write, and the view. A sync that fails cannot cut the
// record back, since others may have appended after it: its message
// says the record may remain.
int afterRecord(const StateDir &dir, const char *operation, const char *argument, Reply &reply)
{
    const int synced = syncRecord(dir.fd, reply.record);
    const int told = synced == 0 ? tell(dir.fd, reply) : -1;
    (void)logCall(dir.fd, operation, argument,   // its message is given
                  synced == 0 ? reply.logged : "failed");
    // The records changed whether or not the sync or the telling worked.
    const int view = refreshView(dir.fd, reply.before);
    return told != 0 ? told : view;
}

void prepareNothing(int, Reply &) {}

// Records a measurement that the locked step closed, once the lock is
// released: the close is made durable first, so that a crash, a power
// cut or a file system dropped and mounted again never leaves it both
// recorded and open to be timed again; then the record is appended
// under the lock once more. A crash between the two loses a measurement
// that was never printed. A record that cannot be appended leaves the
// measurement open again for a retry.
int recordEnded(const StateDir &dir, Reply &reply)
{
    char consequence[64];
    std::snprintf(consequence, sizeof consequence, "measurement %d ended unrecorded",
                  reply.ended);
    if (syncOpen(dir.fd, reply.table.fd, reply.replaced, consequence) != 0)
        return -1;
    if (lockStateDir(dir) != 0)
        return -1;
    reply.before = stampBeforeAppend(dir.fd);
    int appended = appendRecord(dir.fd, reply.done, reply.record);
    // The failure has had its own message; the call fails either way.
    if (appended != 0)
        (void)reopenTrace(dir.fd, reply.table, reply.replaced, reply.ended, reply.start);
    unlockStateDir(dir);
    return appended;
}

// Touches the stack that a locked step reads the open table into, so
// that its page faults come before the lock, not while others wait for
// it: a fresh process meets each page for the first time there.
[[gnu::noinline]] void touchStack()
{
    volatile char area[sizeof(LineReader) + sizeof(OpenTable) + 16 * 1024];
    for (size_t i = 0; i < sizeof area; i += 4096)
        area[i] = 0;
}

// Runs `body` on the state directory under the exclusive lock, then
// tells what it did without the lock, and logs its outcome ("failed"
// unless it gave one), as one write without the lock too, once it is
// known whether the telling worked. Last,
// with no lock held, it brings the view up to date: its file system may
// keep it waiting, and no one waits for it. A measurement is closed in
// the open table before its record is appended, so that a kill at any
// point records it at most once; what follows the record needs no lock.
// `prepare` opens, before the lock, the files the body appends to.
template <typename Body>
int changing(const char *operation, const char *argument, Body body,
             void (*prepare)(int dirFd, Reply &reply) = prepareNothing)
{
    Reply reply;
    StateDir dir;
    if (openStateDir(dir) != 0)
        return -1;
    prepare(dir.fd, reply);
    touchStack();
    if (lockStateDir(dir) != 0)
        return -1;
    int result = body(dir.fd, reply);
    unlockStateDir(dir);
    if (result == 0 && reply.ended != 0 && recordEnded(dir, reply) != 0) {
        result = -1;
        reply.logged[0] = '\0';
    }
    if (result == 0 && reply.record.fd >= 0)
        return afterRecord(dir, operation, argument, reply);
    if (result == 0 && (reply.said[0] != '\0' || reply.removed))
        result = tell(dir.fd, reply);
    if (result != 0 && reply.logged[0] == '\0')
        put(reply.logged, "failed");
    if (!reply.inLog)
        (void)logCall(dir.fd, operation, argument, reply.logged);   // its message is given
    return result;
}

// Runs a show without the lock: a show whose reader stalls (a pager, an
// undrained pipe) must not hold up a writer. Each file it reads is a
// snapshot, so it needs none. Nor does it wait for the lock for its log
// line, written once its output is flushed and known to have got through.
int showing(const char *operation, int (*show)(int dirFd))
{
    StateDir dir;
    if (openStateDir(dir) != 0)
        return -1;
    const int shown = show(dir.fd);
    int result = shown != 0 ? -1 : 0;
    if (shown == 0)
        result = checkOutput();
    else
        (void)std::fflush(stdout);   // the call has failed and said why once
    // A perf log that could not be read cannot be written either: its
    // message has been given once.
    if (shown == kLogUnreadable)
        return -1;
    (void)logCall(dir.fd, operation, "-", result == 0 ? "shown" : "failed");   // its message is given
    return result;
}

int checkTrace(const char *operation, int trace)
{
    if (trace >= 1 && trace <= kLastTrace)
        return 0;
    warn("%s: %d is not a trace value from 1 to %d", operation, trace, kLastTrace);
    return -1;
}

// What purging performance data and destroying share: the totals go
// before the records, so that no totals outlive the records they sum.
int removeMeasurements(int dirFd, Reply &reply)
{
    const int totals = removeTotals(dirFd);
    const int records = removeRecords(dirFd);
    reply.removed = true;
    if (totals != 0 || records != 0)
        return -1;
    reply.view = true;
    return 0;
}

}

extern "C" {

int fpBTrace(int trace)
{
    const CallGuard guard;
    const Number arg(trace);
    // Read before the lock: nothing outside the state directory under it.
    BootId boot;
    const int booted = readBootId(boot);
    return changing("fpBTrace", arg.text, [&](int dirFd, Reply &reply) {
        OpenTable table;
        const CloseLater closing{table, reply};
        if (checkTrace("fpBTrace", trace) != 0 || booted != 0
            || readOpen(dirFd, table, boot, Reading::Creating) != 0)
            return -1;
        OpenTrace &open = table.traces[trace];
        const bool restarted = open.open;
        // A table left long is compacted by a later call.
        (void)compactOpen(dirFd, table, false);
        // Logged before the clock is read, so that the log's write is not
        // measured. A start that then cannot be kept is followed by a
        // line saying the call failed: the log is appended to without
        // the lock too, so it is never cut back.
        const char *outcome = restarted ? "restarted" : "started";
        const bool inLog = logCallTo(dirFd, reply.log.fd, "fpBTrace", arg.text, outcome) == 0;
        reply.inLog = true;   // a log that refused the line has said so once
        open = {true, 0, 0, boot};
        open.startWall = now(CLOCK_REALTIME);
        open.startMono = now(CLOCK_MONOTONIC);
        if (appendOpen(dirFd, table, trace, open) != 0) {
            reply.inLog = !inLog;
            return -1;
        }
        put(reply.logged, "%s", outcome);
        return 0;
    }, [](int dirFd, Reply &reply) { reply.log.fd = prepareLog(dirFd); });
}

int fpETrace(int trace)
{
    const std::uint64_t end = now(CLOCK_MONOTONIC);
    const std::uint64_t endWall = now(CLOCK_REALTIME);
    const CallGuard guard;   // after the clock: it opens nothing
    const Number arg(trace);
    BootId boot;
    const int booted = readBootId(boot);
    return changing("fpETrace", arg.text, [&](int dirFd, Reply &reply) {
        OpenTable table;
        const CloseLater closing{table, reply};
        if (checkTrace("fpETrace", trace) != 0
            || readOpen(dirFd, table, boot, Reading::ForChange) != 0)
            return -1;
        OpenTrace &open = table.traces[trace];
        if (!open.open) {
            warn("fpETrace: measurement %d is not open", trace);
            put(reply.logged, "not open");
            return -1;
        }
        if (booted != 0)
            return -1;
        // Closed before its record is appended, which waits for the close
        // to be synced: a kill or a crash between the two loses a
        // measurement that was never printed, and a retry finds it closed
        // rather than recording it twice.
        if (closeOpen(table, trace) != 0)
            return -1;
        // The monotonic clock restarts at boot: a start from another boot
        // (or from a file without boot IDs) cannot be timed.
        if (std::strcmp(open.boot.text, boot.text) != 0 || end < open.startMono) {
            open = {};
            (void)compactOpen(dirFd, table, true);   // left long, compacted later
            warn("fpETrace: measurement %d was begun before a restart; not recorded", trace);
            put(reply.logged, "begun before a restart");
            return -1;
        }
        const std::uint64_t elapsed = end - open.startMono;
        reply.ended = trace;
        reply.done = {trace, elapsed, endWall};
        reply.start = open;
        open = {};
        (void)compactOpen(dirFd, table, true);   // left long, compacted later
        // The end was taken first: none of this, nor the view, is measured.
        char ms[32];
        formatMs(ms, sizeof ms, elapsed);
        put(reply.said, "Measurement %d: %s ms\n", trace, ms);
        put(reply.logged, "ended after %s ms", ms);
        return 0;
    });
}

int fpSample(int units)
{
    const CallGuard guard;
    const Number arg(units);
    if (units < 1 || units > kMaxUnits) {
        StateDir dir;
        if (openStateDir(dir) != 0)
            return -1;
        warn("fpSample: %d units is outside 1 to %d (about 100 s)", units, kMaxUnits);
        (void)logCall(dir.fd, "fpSample", arg.text, "refused");   // its message is given
        return -1;
    }
    const std::uint64_t start = now(CLOCK_MONOTONIC);
    runSample(units);
    const std::uint64_t elapsed = now(CLOCK_MONOTONIC) - start;
    const std::uint64_t endWall = now(CLOCK_REALTIME);
    return changing("fpSample", arg.text, [=](int dirFd, Reply &reply) {
        reply.before = stampBeforeAppend(dirFd);
        const Record done{kSampleSlot, elapsed, endWall};
        if (appendRecord(dirFd, done, reply.record) != 0)
            return -1;
        char ms[32];
        formatMs(ms, sizeof ms, elapsed);
        put(reply.said, "Sample program: %d unit%s in %s ms\n", units, units == 1 ? "" : "s", ms);
        put(reply.logged, "ran %d units in %s ms", units, ms);
        return 0;
    });
}

int fpEnterSymbols(void)
{
    const CallGuard guard;
    return changing("fpEnterSymbols", "-", [](int dirFd, Reply &reply) {
        size_t count = 0;
        if (enterSymbols(dirFd, count) != 0)
            return -1;
        put(reply.said, "%zu symbols entered.\n", count);
        put(reply.logged, "entered");
        return 0;
    });
}

int fpShowSymbols(void)
{
    const CallGuard guard;
    return showing("fpShowSymbols", showSymbols);
}

int fpShowPerformance(void)
{
    const CallGuard guard;
    return showing("fpShowPerformance", showPerformance);
}

int fpPurgeSymbols(void)
{
    const CallGuard guard;
    return changing("fpPurgeSymbols", "-", [](int dirFd, Reply &reply) {
        reply.removed = true;
        if (removeSymbols(dirFd) != 0)
            return -1;
        put(reply.said, "Symbols purged.\n");
        put(reply.logged, "purged");
        return 0;
    });
}

int fpPurgePerformance(void)
{
    const CallGuard guard;
    return changing("fpPurgePerformance", "-", [](int dirFd, Reply &reply) {
        if (removeMeasurements(dirFd, reply) != 0)
            return -1;
        put(reply.said, "Performance data purged.\n");
        put(reply.logged, "purged");
        return 0;
    });
}

int fpShowLog(void)
{
    const CallGuard guard;
    return showing("fpShowLog", showLog);
}

int fpDestroy(void)
{
    const CallGuard guard;
    return changing("fpDestroy", "-", [](int dirFd, Reply &reply) {
        // The count is reported, so a table that cannot be read stops it.
        OpenTable table;
        if (readOpen(dirFd, table, {}, Reading::Only) != 0)
            return -1;
        const int ended = static_cast<int>(openCount(table.traces));
        // Each is removed even when one before it failed.
        const int open = removeOpen(dirFd);
        const int measurements = removeMeasurements(dirFd, reply);
        const int symbols = removeSymbols(dirFd);
        if (open != 0 || measurements != 0 || symbols != 0)
            return -1;
        put(reply.said, "Destroyed: %d open measurement%s ended unrecorded; "
            "measurements and symbols removed.\n", ended, ended == 1 ? "" : "s");
        put(reply.logged, "destroyed");
        return 0;
    });
}

// Not logged: a line written now would bring the file straight back.
int fpDestroyPLog(void)
{
    const CallGuard guard;
    StateDir dir;
    if (openStateDir(dir) != 0 || lockStateDir(dir) != 0 || removeLog(dir.fd) != 0)
        return -1;
    unlockStateDir(dir);
    if (syncDirectory(dir.fd, kRemovedUnsynced) != 0)
        return -1;
    std::puts("Perf log destroyed.");
    return checkOutput();
}

}
