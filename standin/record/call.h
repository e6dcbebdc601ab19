// The call protocol: the one order every call that changes the state
// follows, and the one every show follows.
//
// A change opens the state directory, prepares before the lock what its
// step appends to, takes the lock, runs the step and lets the lock go.
// Then it makes durable what the step did (an end's close, and only then
// its record, appended under the lock again; a record; a removal, and
// with it the emptied view), tells it, logs its outcome and brings the
// view up to date. Nothing that waits runs under the lock, and nothing
// is printed before what it tells is durable.
//
// A show runs as showing.h says.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "base/fd.h"
#include "state/append.h"
#include "state/boot_id.h"
#include "state/measurements.h"
#include "state/open_table.h"

namespace pt::perflib {

// What a call's locked step did. It alone decides what follows.
enum class [[nodiscard]] Outcome {
    Failed,       // after its message: logged "failed"
    Refused,      // after its message: logged as the reply words it
    Unlogged,     // failed after the log refused its start line: nothing more to log
    Begun,        // a start, logged by the step before it read the clock
    Changed,      // done, and durable under the lock: told, then logged
    Removed,      // files removed: told once the directory is synced
    Purged,       // measurements removed: told once the directory and the emptied view are
    LogRemoved,   // the perf log removed: told once the directory is synced, never logged
    Recorded,     // the reply's record, appended under this lock and synced after it
    Ended,        // a measurement closed: its record follows once the close is synced
};

// What a call asks: its name and argument as logged, and what its step
// reads. The clocks of an end and of a sample are read before the call
// opens anything, the boot ID before the lock.
struct Request {
    const char *operation = "";
    char argument[16] = "-";
    int value = 0;                 // the trace or the units
    BootId boot;
    int booted = -1;               // readBootId's result
    std::uint64_t endMono = 0;     // an end's clocks
    std::uint64_t endWall = 0;
    std::uint64_t elapsed = 0;     // a sample's duration
};

// A request for `operation`, with `value` as its argument, or none.
Request ask(const char *operation);
Request ask(const char *operation, int value);

// What a step hands on to what follows the lock.
struct Reply {
    char said[160] = "";     // for stdout, once what it tells is durable
    char logged[96] = "";    // the outcome for the log
    Fd log;                  // the perf log, prepared before the lock
    Record record;           // Recorded, Ended: the record to append
    Closed closed;           // Ended: the open table as closed, for its sync and take-back
    OpenTrace start;         // Ended: the start, put back if the record cannot be appended
};

using Step = Outcome (*)(int dirFd, const Request &request, Reply &reply);
using Prepare = void (*)(int dirFd, Reply &reply);

// Runs `step` for `request` as above; `prepare`, where given, opens
// before the lock what the step appends to. Returns 0, or -1 after its
// messages.
int changing(const Request &request, Step step, Prepare prepare = nullptr);

// Writes a reply's line, cut to fit.
template <size_t N>
[[gnu::format(printf, 2, 3)]] void put(char (&out)[N], const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(out, N, format, args);
    va_end(args);
}

}
