#include "call.h"

#include <cstdio>
#include <cstring>

#include "base/report.h"
#include "base/std_fds.h"
#include "export/view.h"
#include "state/dir_lock.h"
#include "state/perf_log.h"
#include "state/reading.h"
#include "state/replace.h"
#include "state/state_dir.h"

namespace pt::perflib {

Request ask(const char *operation)
{
    Request request;
    request.operation = operation;
    return request;
}

Request ask(const char *operation, int value)
{
    Request request = ask(operation);
    request.value = value;
    std::snprintf(request.argument, sizeof request.argument, "%d", value);
    return request;
}

namespace {

// What a removal whose sync failed has done all the same.
constexpr const char *kRemovedUnsynced =
    "the data is removed, but the removal may not survive a power cut";

bool records(Needs needs)
{
    return needs == Needs::Record || needs == Needs::ClosedRecord;
}

// The one place a line is written to the perf log: through `prepared`,
// the log opened before the lock, or opened now where it is -1. Once
// the log has refused a line, and said so, it takes no more.
void writeLog(int dirFd, int prepared, const char *operation, const char *argument,
              const char *words, bool &refused)
{
    if (!refused)
        refused = logCallTo(dirFd, prepared, operation, argument, words) != 0;
}

// Makes a success known once the lock is released: a removal synced,
// so that what is told survives a power cut, and measurements removed
// emptied from the view and synced too, so that a printed purge never
// comes back in pt.prom; then the line printed and its delivery
// checked. Returns 0, or -1 after one message, with the outcome to log
// amended.
int tell(int dirFd, Needs needs, Reply &reply)
{
    const bool removed = needs == Needs::DirectorySync || needs == Needs::EmptiedView;
    if (removed && syncDirectory(dirFd, kRemovedUnsynced) != 0) {
        put(reply.logged, "removed; sync failed");
        return -1;
    }
    if (needs == Needs::EmptiedView && writePurgedView(dirFd) != 0) {
        put(reply.logged, "removed; view failed");
        return -1;
    }
    const bool recorded = records(needs);
    std::fputs(reply.said, stdout);
    if (checkOutput(recorded ? "; the measurement is recorded, only its printing failed" : "")
        != 0) {
        const size_t n = std::strlen(reply.logged);
        std::snprintf(reply.logged + n, sizeof reply.logged - n, "%s",
                      recorded ? "; recorded; output failed" : "; output failed");
        return -1;
    }
    return 0;
}

// Appends the reply's record under the lock, kept in `record` for its
// sync; `before` is the records as they were, for the view.
int appendRecorded(int dirFd, const Reply &reply, Appended &record, Stamp &before)
{
    before = stampBeforeAppend(dirFd);
    return appendRecord(dirFd, reply.record, record);
}

// Records a measurement that the locked step closed, once the lock is
// released: the close is made durable first, so that a crash, a power
// cut or a file system dropped and mounted again never leaves it both
// recorded and open to be timed again, nor can another writer's sync
// take the record to the disk ahead of it; then the record is appended
// under the lock once more, unless a destroy came between, which found
// the measurement closed: its record would outlive the destroy. A crash
// between the two loses a measurement that was never printed. A record
// that cannot be appended leaves the measurement open again for a retry
// where the close is still as it was made.
int recordEnded(const StateDir &dir, Reply &reply, Appended &record, Stamp &before)
{
    const int trace = reply.record.slot;
    char consequence[64];
    std::snprintf(consequence, sizeof consequence, "measurement %d ended unrecorded", trace);
    Closed &closed = reply.closed;
    if (syncOpenTable(dir.fd, closed.kept.fd, closed.replaced, consequence) != 0
        || lockStateDir(dir) != 0)
        return -1;
    int appended = -1;
    const Generation &now = closed.generation.seen;
    const int read = rereadGeneration(dir.fd, closed.generation, consequence);
    if (read == 0 && now.destroyed != closed.left.destroyed) {
        warn("fpETrace: the state was destroyed since measurement %d was closed; %s", trace,
             consequence);
    } else if (read == 0) {
        appended = appendRecorded(dir.fd, reply, record, before);
        // The failure has had its own message; the call fails either way.
        if (appended != 0)
            (void)takeBack(dir.fd, closed, now, trace, reply.start);
    }
    unlockDir(dir);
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

// A change's end: its success made known as its row needs, where it
// succeeded; its line logged, unless its success was logged at its start
// or is never logged; then the view, where records changed. A record's
// sync, which concurrent ones share through the file system's journal
// commits, comes first; its log line is appended without the lock as one
// write, and the view, whose file system may keep it waiting, comes last,
// while no one waits for it. A sync that fails cannot cut the record
// back, since others may have appended after it: its message says the
// record may remain.
int ending(const StateDir &dir, const Row &row, const Request &request, Outcome outcome,
           Reply &reply, Appended &record, const Stamp &before)
{
    const bool recorded = outcome == Outcome::Done && records(row.needs);
    int result = -1;
    if (outcome == Outcome::Failed)
        put(reply.logged, "failed");
    else if (recorded && syncRecord(dir.fd, record) != 0)
        put(reply.logged, "failed");
    else if (outcome == Outcome::Done)
        result = row.needs == Needs::Nothing ? 0 : tell(dir.fd, row.needs, reply);
    if (outcome != Outcome::Done || row.logAt == LogAt::End)
        writeLog(dir.fd, -1, request.operation, request.argument, reply.logged, reply.logRefused);
    // The records changed whether or not the sync or the telling worked.
    if (recorded) {
        const int view = refreshView(dir.fd, before);
        if (result == 0)
            result = view;
    }
    return result;
}

}

int changing(const Row &row, const Request &request)
{
    Reply reply;
    StateDir dir;
    if (openStateDir(dir) != 0)
        return -1;
    Appended record;
    Stamp before = kUnknown;
    Outcome outcome = row.admit != nullptr ? row.admit(request, reply) : Outcome::Done;
    if (outcome != Outcome::Done)
        return ending(dir, row, request, outcome, reply, record, before);
    if (row.prepare != nullptr)
        row.prepare(dir.fd, reply);
    touchStack();
    if (lockStateDir(dir) != 0)
        return -1;
    outcome = row.step(dir.fd, request, reply);
    if (outcome == Outcome::Done && row.needs == Needs::Record
        && appendRecorded(dir.fd, reply, record, before) != 0)
        outcome = Outcome::Failed;
    unlockDir(dir);
    if (outcome == Outcome::Done && row.needs == Needs::ClosedRecord
        && recordEnded(dir, reply, record, before) != 0)
        outcome = Outcome::Failed;
    return ending(dir, row, request, outcome, reply, record, before);
}

void logStart(int dirFd, const Request &request, Reply &reply)
{
    writeLog(dirFd, reply.log.fd, request.operation, request.argument, reply.logged,
             reply.logRefused);
}

int showing(const char *operation, Shown (*show)(int dirFd))
{
    StateDir dir;
    if (openStateDir(dir) != 0)
        return -1;
    const Shown shown = show(dir.fd);
    int result = -1;
    if (shown == Shown::Whole)
        result = checkOutput();
    else
        (void)std::fflush(stdout);   // the call has failed and said why once
    // A perf log that could not be read cannot be written either: its
    // message has been given once.
    if (shown == Shown::LogUnreadable)
        return -1;
    // Without the lock: a writer stopped in its locked section or a slow
    // disk holds up no show.
    bool refused = false;
    writeLog(dir.fd, -1, operation, "-", result == 0 ? "shown" : "failed", refused);
    return result;
}

}
