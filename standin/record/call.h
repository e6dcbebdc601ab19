// The call protocol: the one order every call that changes the state
// follows, and the one every show follows.
//
// A change runs as its row (standin.cpp) says: it opens the state
// directory, checks the request, prepares before the lock what its step
// appends to, takes the lock, runs the step and lets the lock go.
// Then it makes durable what the step did (an end's close, and only then
// its record, appended under the lock again; a record; a removal, and
// with it the emptied view), tells it, logs its outcome and brings the
// view up to date. Nothing that waits runs under the lock, and nothing
// is printed before what it tells is durable.
//
// A show runs as `showing` says.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "base/fd.h"
#include "state/append.h"
#include "state/boot_id.h"
#include "state/measurements.h"
#include "state/open_table.h"
#include "state/perf_log.h"

namespace pt::perflib {

// What a call's step did: only what happened. What follows a success
// is its row's to say.
enum class [[nodiscard]] Outcome {
    Failed,    // after its message: logged "failed"
    Refused,   // after its message: logged as the reply words it
    Done,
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
    bool logRefused = false; // a line was refused: its message given, no more written
    Record record;           // a record's: the record to append
    Closed closed;           // a closed record's: the open table as closed, for its sync and take-back
    OpenTrace start;         // a closed record's: the start, put back if the record cannot be appended
};

using Admit = Outcome (*)(const Request &request, Reply &reply);
using Prepare = void (*)(int dirFd, Reply &reply);
using Step = Outcome (*)(int dirFd, const Request &request, Reply &reply);

// What a change's success needs once the lock is released; then it is
// told (its line printed, the delivery checked).
enum class Needs {
    Nothing,        // a start: nothing to tell
    Telling,        // durable under the lock already
    DirectorySync,  // a removal, synced so that what is told survives a power cut
    EmptiedView,    // measurements removed: the directory synced, then the view emptied
    Record,         // the record appended under the lock, synced; the view refreshed last
    ClosedRecord,   // the close synced, then the record appended under the lock again, as Record
};

// Where a success's line goes to the perf log. A failure's or a
// refusal's is written as the call ends, after a start's too.
enum class LogAt {
    End,     // as the call ends
    Start,   // by the step, through logStart, before it reads the clock
    Never,   // a line would bring back the log the call removed
};

// One entry point that changes the state: how the protocol runs it.
struct Row {
    const char *name;   // the entry point, as logged
    Admit admit;        // or none: checks the request without the lock, and a refusal ends there
    Prepare prepare;    // or none: opens before the lock what the step appends to
    Step step;          // run under the lock
    Needs needs;
    LogAt logAt;
};

// Runs `row` for `request`, which `ask` made with the row's name, as
// above. Returns 0, or -1 after its messages.
int changing(const Row &row, const Request &request);

// The line of a row that logs at its start, reply.logged, written under
// the lock through the log prepared before it. A log that refuses it has
// said so, and takes no more lines from this call.
void logStart(int dirFd, const Request &request, Reply &reply);

// A show: run without the lock, since a show stalled in a pager must
// hold up no writer, and each file it reads is a snapshot; its log line
// written once its output is known to have got through. Returns 0, or
// -1 after its messages.
int showing(const char *operation, Shown (*show)(int dirFd));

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
