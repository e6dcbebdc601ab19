// Stand-in for the performance library: a small measurement recorder
// that keeps its state in one directory. Every call appends a line to
// the perf log, except the one that destroys it.
#include <cstdio>
#include <ctime>

#include "measurements.h"
#include "perf_log.h"
#include "perflib.h"
#include "report.h"
#include "sample.h"
#include "state_dir.h"
#include "symbols.h"
#include "text.h"

namespace {

using namespace pt::perflib;

constexpr int kOk = 0;
constexpr int kFailed = 1;

struct Number {
    char text[16];
    explicit Number(int value) { std::snprintf(text, sizeof text, "%d", value); }
};

// Logs the outcome of a call that either did its job or said why not.
int finish(int dirFd, const char *operation, const char *argument, int result,
           const char *done)
{
    logCall(dirFd, operation, argument, "%s", result == 0 ? done : "failed");
    return result == 0 ? kOk : kFailed;
}

constexpr bool kRead = false;
constexpr bool kWrite = true;

// Opens and locks the state directory, runs `body` on it, logs the outcome.
int locked(const char *operation, bool exclusive, int (*body)(int dirFd), const char *done)
{
    StateDir dir;
    if (openStateDir(dir) != 0 || lockStateDir(dir, exclusive) != 0)
        return kFailed;
    return finish(dir.fd, operation, "-", body(dir.fd), done);
}

// Tells the user that `result` is a success.
int said(int result, const char *text)
{
    if (result == 0)
        std::puts(text);
    return result;
}

// What fpBTrace and fpETrace share: the directory, the trace value
// checked, the lock held and the open traces read for `body`.
template <typename Body>
int withTraces(const char *operation, int trace, Body body)
{
    StateDir dir;
    if (openStateDir(dir) != 0)
        return kFailed;
    const Number arg(trace);
    if (trace < 1 || trace > kLastTrace) {
        warn("%s: %d is not a trace value from 1 to %d", operation, trace, kLastTrace);
        return finish(dir.fd, operation, arg.text, -1, "");
    }
    if (lockStateDir(dir, kWrite) != 0)
        return finish(dir.fd, operation, arg.text, -1, "");
    OpenTraces traces;
    if (readOpen(dir.fd, traces) != 0)
        return finish(dir.fd, operation, arg.text, -1, "");
    return body(dir.fd, arg.text, trace, traces);
}

}

extern "C" {

int fpBTrace(int trace)
{
    return withTraces("fpBTrace", trace, [](int dirFd, const char *arg, int n, OpenTraces &traces) {
        const bool restarted = traces[n].open;
        traces[n] = {true, now(CLOCK_MONOTONIC), now(CLOCK_REALTIME)};
        return finish(dirFd, "fpBTrace", arg, writeOpen(dirFd, traces),
                      restarted ? "restarted" : "started");
    });
}

int fpETrace(int trace)
{
    return withTraces("fpETrace", trace, [](int dirFd, const char *arg, int n, OpenTraces &traces) {
        if (!traces[n].open) {
            warn("fpETrace: measurement %d is not open", n);
            logCall(dirFd, "fpETrace", arg, "not open");
            return kFailed;
        }
        const std::uint64_t end = now(CLOCK_MONOTONIC);
        const OpenTrace &open = traces[n];
        // The monotonic clock restarts at boot; such a start cannot be timed.
        if (end < open.startMono) {
            warn("fpETrace: measurement %d was begun before a restart; not recorded", n);
            traces[n] = {};
            writeOpen(dirFd, traces);
            logCall(dirFd, "fpETrace", arg, "begun before a restart");
            return kFailed;
        }
        const std::uint64_t elapsed = end - open.startMono;
        // Recorded before it is closed: a crash in between can repeat a
        // record, never lose one.
        if (appendRecord(dirFd, n, elapsed, now(CLOCK_REALTIME)) != 0)
            return finish(dirFd, "fpETrace", arg, -1, "");
        traces[n] = {};
        const int result = writeOpen(dirFd, traces);
        char ms[32];
        formatMs(ms, sizeof ms, elapsed);
        std::printf("Measurement %d: %s ms\n", n, ms);
        logCall(dirFd, "fpETrace", arg, "ended after %s ms", ms);
        return result == 0 ? kOk : kFailed;
    });
}

int fpSample(int units)
{
    StateDir dir;
    if (openStateDir(dir) != 0)
        return kFailed;
    const Number arg(units);
    if (units < 1 || units > kMaxUnits) {
        warn("fpSample: %d units is outside 1 to %d (about 100 s)", units, kMaxUnits);
        logCall(dir.fd, "fpSample", arg.text, "refused");
        return kFailed;
    }
    const std::uint64_t start = now(CLOCK_MONOTONIC);
    runSample(units);
    const std::uint64_t elapsed = now(CLOCK_MONOTONIC) - start;

    if (lockStateDir(dir, kWrite) != 0)
        return finish(dir.fd, "fpSample", arg.text, -1, "");
    const int result = appendRecord(dir.fd, kSampleSlot, elapsed, now(CLOCK_REALTIME));
    char ms[32];
    formatMs(ms, sizeof ms, elapsed);
    std::printf("Sample program: %d units in %s ms\n", units, ms);
    logCall(dir.fd, "fpSample", arg.text, "ran %d units in %s ms", units, ms);
    return result == 0 ? kOk : kFailed;
}

int fpEnterSymbols(void)
{
    return locked("fpEnterSymbols", kWrite, enterSymbols, "entered");
}

int fpShowSymbols(void)
{
    return locked("fpShowSymbols", kRead, showSymbols, "shown");
}

int fpShowPerformance(void)
{
    return locked("fpShowPerformance", kRead, [](int dirFd) {
        Summaries summaries;
        const int result = summarize(dirFd, summaries);
        if (result == 0)
            printSummaries(summaries);
        return result;
    }, "shown");
}

int fpPurgeSymbols(void)
{
    return locked("fpPurgeSymbols", kWrite, [](int dirFd) {
        return said(removeSymbols(dirFd), "Symbols purged.");
    }, "purged");
}

int fpPurgePerformance(void)
{
    return locked("fpPurgePerformance", kWrite, [](int dirFd) {
        return said(removeRecords(dirFd), "Performance data purged.");
    }, "purged");
}

int fpShowLog(void)
{
    return locked("fpShowLog", kRead, showLog, "shown");
}

int fpDestroy(void)
{
    return locked("fpDestroy", kWrite, [](int dirFd) {
        OpenTraces traces;
        readOpen(dirFd, traces);
        int ended = 0;
        for (const OpenTrace &trace : traces)
            ended += trace.open;
        const int result = removeOpen(dirFd) | removeRecords(dirFd) | removeSymbols(dirFd);
        if (result == 0)
            std::printf("Destroyed: %d open measurement%s ended unrecorded; "
                        "measurements and symbols removed.\n", ended, ended == 1 ? "" : "s");
        return result;
    }, "destroyed");
}

// Not logged: a line written now would bring the file straight back.
int fpDestroyPLog(void)
{
    StateDir dir;
    if (openStateDir(dir) != 0 || lockStateDir(dir, kWrite) != 0)
        return kFailed;
    if (removeLog(dir.fd) != 0)
        return kFailed;
    std::puts("Perf log destroyed.");
    return kOk;
}

}
