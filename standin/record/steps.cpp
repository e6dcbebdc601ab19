#include "steps.h"

#include <cstring>
#include <ctime>

#include "enter_symbols.h"
#include "sample.h"
#include "base/report.h"
#include "base/text.h"
#include "state/totals.h"
#include "state/open_table.h"
#include "state/perf_log.h"
#include "state/symbol_file.h"

namespace pt::perflib {
namespace {

int checkTrace(const char *operation, int trace)
{
    if (trace >= 1 && trace <= kLastTrace)
        return 0;
    return fail("%s: %d is not a trace value from 1 to %d", operation, trace, kLastTrace);
}

using TableStep = Outcome (*)(int dirFd, const Request &request, Reply &reply, OpenTable &table);

// Runs `body` on the open table, with the generation file the reply
// prepared, then hands both to the reply, whatever its outcome, so that
// their close (and an end's sync) comes after the lock is released.
Outcome handingOver(TableStep body, int dirFd, const Request &request, Reply &reply)
{
    OpenTable table;
    table.generation.file = static_cast<Fd &&>(reply.closed.generation.file);
    const Outcome outcome = body(dirFd, request, reply, table);
    reply.closed.kept = static_cast<Appended &&>(table.kept);
    reply.closed.replaced = table.replaced;
    reply.closed.size = table.size;
    reply.closed.left = table.generation.seen;
    reply.closed.generation = static_cast<GenerationFile &&>(table.generation);
    return outcome;
}

// What purging performance data and destroying share: the totals go
// before the records, so that no totals outlive the records they sum.
int removeMeasurements(int dirFd)
{
    const int totals = removeTotals(dirFd);
    const int records = removeRecords(dirFd);
    return totals != 0 || records != 0 ? -1 : 0;
}

Outcome begin(int dirFd, const Request &request, Reply &reply, OpenTable &table)
{
    const int trace = request.value;
    if (checkTrace(request.operation, trace) != 0 || request.booted != 0
        || readOpenTable(dirFd, table, request.boot, Reading::Creating) != 0)
        return Outcome::Failed;
    OpenTrace &open = table.traces[trace];
    const bool restarted = open.open;
    // A table left long is compacted by a later call.
    (void)compactOpenTable(dirFd, table, false);
    // Logged before the clock is read, so that the log's write is not
    // measured. A start that then cannot be kept is followed by a line
    // saying the call failed: the log is appended to without the lock
    // too, so it is never cut back.
    put(reply.logged, "%s", restarted ? "restarted" : "started");
    logStart(dirFd, request, reply);
    open = {true, 0, 0, request.boot};
    open.startWall = now(CLOCK_REALTIME);
    open.startMono = now(CLOCK_MONOTONIC);
    if (startInOpenTable(dirFd, table, trace, open) != 0)
        return Outcome::Failed;
    return Outcome::Done;
}

Outcome end(int dirFd, const Request &request, Reply &reply, OpenTable &table)
{
    const int trace = request.value;
    if (checkTrace(request.operation, trace) != 0
        || readOpenTable(dirFd, table, request.boot, Reading::ForChange) != 0)
        return Outcome::Failed;
    OpenTrace &open = table.traces[trace];
    if (!open.open) {
        warn("fpETrace: measurement %d is not open", trace);
        put(reply.logged, "not open");
        return Outcome::Refused;
    }
    if (request.booted != 0 || currentGeneration(dirFd, table) != 0)
        return Outcome::Failed;
    // Closed before its record is appended, which waits for the close
    // to be synced: a kill or a crash between the two loses a
    // measurement that was never printed, and a retry finds it closed
    // rather than recording it twice.
    if (closeInOpenTable(table, trace) != 0)
        return Outcome::Failed;
    // The monotonic clock restarts at boot: a start from another boot
    // (or from a file without boot IDs) cannot be timed.
    const bool timed =
        std::strcmp(open.boot.text, request.boot.text) == 0 && request.endMono >= open.startMono;
    reply.start = open;
    open = {};
    (void)compactOpenTable(dirFd, table, true);   // left long, compacted later
    if (!timed) {
        warn("fpETrace: measurement %d was begun before a restart; not recorded", trace);
        put(reply.logged, "begun before a restart");
        return Outcome::Refused;
    }
    const std::uint64_t elapsed = request.endMono - reply.start.startMono;
    reply.record = {trace, elapsed, request.endWall};
    // The end was taken first: none of this, nor the view, is measured.
    char ms[32];
    formatNanoseconds(ms, sizeof ms, elapsed, 1, Unit::ms);
    put(reply.said, "Measurement %d: %s ms\n", trace, ms);
    put(reply.logged, "ended after %s ms", ms);
    return Outcome::Done;
}

}

void prepareBegin(int dirFd, Reply &reply)
{
    reply.log.reset(prepareLog(dirFd));
}

void prepareEnd(int dirFd, Reply &reply)
{
    prepareGeneration(dirFd, reply.closed.generation);
}

Outcome beginTrace(int dirFd, const Request &request, Reply &reply)
{
    return handingOver(begin, dirFd, request, reply);
}

Outcome endTrace(int dirFd, const Request &request, Reply &reply)
{
    return handingOver(end, dirFd, request, reply);
}

bool unitsInRange(int units)
{
    return units >= 1 && units <= kMaxUnits;
}

Outcome admitUnits(const Request &request, Reply &reply)
{
    const int units = request.value;
    if (unitsInRange(units))
        return Outcome::Done;
    warn("fpSample: %d units is outside 1 to %d (about 100 s)", units, kMaxUnits);
    put(reply.logged, "refused");
    return Outcome::Refused;
}

Outcome recordSample(int, const Request &request, Reply &reply)
{
    const int units = request.value;
    reply.record = {kSampleSlot, request.elapsed, request.endWall};
    char ms[32];
    formatNanoseconds(ms, sizeof ms, request.elapsed, 1, Unit::ms);
    put(reply.said, "Sample program: %d unit%s in %s ms\n", units, units == 1 ? "" : "s", ms);
    put(reply.logged, "ran %d units in %s ms", units, ms);
    return Outcome::Done;
}

Outcome enterSymbolsStep(int dirFd, const Request &, Reply &reply)
{
    size_t count = 0;
    if (enterSymbols(dirFd, count) != 0)
        return Outcome::Failed;
    put(reply.said, "%zu symbols entered.\n", count);
    put(reply.logged, "entered");
    return Outcome::Done;
}

Outcome purgeSymbols(int dirFd, const Request &, Reply &reply)
{
    if (removeSymbols(dirFd) != 0)
        return Outcome::Failed;
    put(reply.said, "Symbols purged.\n");
    put(reply.logged, "purged");
    return Outcome::Done;
}

Outcome purgePerformance(int dirFd, const Request &, Reply &reply)
{
    if (removeMeasurements(dirFd) != 0)
        return Outcome::Failed;
    put(reply.said, "Performance data purged.\n");
    put(reply.logged, "purged");
    return Outcome::Done;
}

Outcome destroy(int dirFd, const Request &, Reply &reply)
{
    // The count is reported, so a table that cannot be read stops it.
    OpenTable table;
    if (readOpenTable(dirFd, table, {}, Reading::Only) != 0)
        return Outcome::Failed;
    const int ended = static_cast<int>(openTableCount(table.traces));
    // Announced first: an end that closed before this and is yet to
    // append its record finds the state destroyed, and appends none.
    if (currentGeneration(dirFd, table) != 0
        || advanceGeneration(dirFd, table.generation, true) != 0)
        return Outcome::Failed;
    // Each is removed even when one before it failed.
    const int open = removeOpenTable(dirFd);
    const int measurements = removeMeasurements(dirFd);
    const int symbols = removeSymbols(dirFd);
    if (open != 0 || measurements != 0 || symbols != 0)
        return Outcome::Failed;
    put(reply.said, "Destroyed: %d open measurement%s ended unrecorded; "
        "measurements and symbols removed.\n", ended, ended == 1 ? "" : "s");
    put(reply.logged, "destroyed");
    return Outcome::Done;
}

Outcome destroyLog(int dirFd, const Request &, Reply &reply)
{
    if (removeLog(dirFd) != 0)
        return Outcome::Failed;
    put(reply.said, "Perf log destroyed.\n");
    return Outcome::Done;
}

}
