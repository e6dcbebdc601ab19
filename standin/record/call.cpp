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

bool removes(Outcome outcome)
{
    return outcome == Outcome::Removed || outcome == Outcome::Purged
           || outcome == Outcome::LogRemoved;
}

bool records(Outcome outcome)
{
    return outcome == Outcome::Recorded || outcome == Outcome::Ended;
}

// Makes a success known once the lock is released: a removal synced,
// so that what is told survives a power cut, and measurements removed
// emptied from the view and synced too, so that a printed purge never
// comes back in pt.prom; then the line printed and its delivery
// checked. Returns 0, or -1 after one message, with the outcome to log
// amended.
int tell(int dirFd, Outcome outcome, Reply &reply)
{
    if (removes(outcome) && syncDirectory(dirFd, kRemovedUnsynced) != 0) {
        put(reply.logged, "removed; sync failed");
        return -1;
    }
    if (outcome == Outcome::Purged && writePurgedView(dirFd) != 0) {
        put(reply.logged, "removed; view failed");
        return -1;
    }
    const bool recorded = records(outcome);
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

// What follows a record appended under the lock, once the lock is
// released: its sync, which concurrent ones share through the file
// system's journal commits, the telling, its log line, appended without
// the lock as one write, and the view, whose file system may keep it
// waiting while no one waits for it. A sync that fails cannot cut the
// record back, since others may have appended after it: its message
// says the record may remain.
int afterRecord(const StateDir &dir, const Request &request, Outcome outcome, Reply &reply,
                Appended &record, const Stamp &before)
{
    const int synced = syncRecord(dir.fd, record);
    const int told = synced == 0 ? tell(dir.fd, outcome, reply) : -1;
    (void)logCall(dir.fd, request.operation, request.argument,   // its message is given
                  synced == 0 ? reply.logged : "failed");
    // The records changed whether or not the sync or the telling worked.
    const int view = refreshView(dir.fd, before);
    return told != 0 ? told : view;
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

}

int changing(const Request &request, Step step, Prepare prepare)
{
    Reply reply;
    StateDir dir;
    if (openStateDir(dir) != 0)
        return -1;
    if (prepare != nullptr)
        prepare(dir.fd, reply);
    touchStack();
    if (lockStateDir(dir) != 0)
        return -1;
    Appended record;
    Stamp before = kUnknown;
    Outcome outcome = step(dir.fd, request, reply);
    if (outcome == Outcome::Recorded && appendRecorded(dir.fd, reply, record, before) != 0)
        outcome = Outcome::Failed;
    unlockDir(dir);
    if (outcome == Outcome::Ended && recordEnded(dir, reply, record, before) != 0)
        outcome = Outcome::Failed;

    int result = -1;
    switch (outcome) {
    case Outcome::Recorded:
    case Outcome::Ended:
        return afterRecord(dir, request, outcome, reply, record, before);
    case Outcome::Begun:
        return 0;   // logged by the step
    case Outcome::Unlogged:
        return -1;
    case Outcome::LogRemoved:
        return tell(dir.fd, outcome, reply);   // a line now would bring the log back
    case Outcome::Failed:
        put(reply.logged, "failed");
        break;
    case Outcome::Refused:
        break;
    case Outcome::Changed:
    case Outcome::Removed:
    case Outcome::Purged:
        result = tell(dir.fd, outcome, reply);
        break;
    }
    (void)logCall(dir.fd, request.operation, request.argument, reply.logged);   // its message is given
    return result;
}

}
