// Stand-in for the performance library: a small measurement recorder
// that keeps its state in one directory. Its eleven entry points: each
// that changes the state has a row below, which the call protocol
// (call.h) runs; each show runs its show as the protocol does.
//
// Nothing that waits may fall inside a measurement: fpETrace and
// fpSample read their clocks before they open anything; fpBTrace reads
// its clock last, in its locked step, just before it writes.
#include <ctime>

#include "perflib.h"
#include "base/std_fds.h"
#include "base/text.h"
#include "record/call.h"
#include "record/sample.h"
#include "record/steps.h"
#include "show/performance.h"
#include "show/show_log.h"
#include "show/show_symbols.h"

namespace {

using namespace pt::perflib;

constexpr Row kChanges[] = {
    // name             admit       prepare       step              its success needs    logged
    {"fpBTrace",        nullptr,    prepareBegin, beginTrace,       Needs::Nothing,       LogAt::Start},
    {"fpETrace",        nullptr,    prepareEnd,   endTrace,         Needs::ClosedRecord,  LogAt::End},
    {"fpSample",        admitUnits, nullptr,      recordSample,     Needs::Record,        LogAt::End},
    {"fpEnterSymbols",  nullptr,    nullptr,      enterSymbolsStep, Needs::Telling,       LogAt::End},
    {"fpPurgeSymbols",  nullptr,    nullptr,      purgeSymbols,     Needs::DirectorySync, LogAt::End},
    {"fpPurgePerformance", nullptr, nullptr,      purgePerformance, Needs::EmptiedView,   LogAt::End},
    {"fpDestroy",       nullptr,    nullptr,      destroy,          Needs::EmptiedView,   LogAt::End},
    {"fpDestroyPLog",   nullptr,    nullptr,      destroyLog,       Needs::DirectorySync, LogAt::Never},
};

constexpr bool same(const char *a, const char *b)
{
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// The row named `name`: a name without one does not compile.
consteval const Row &row(const char *name)
{
    size_t i = 0;
    while (i < sizeof kChanges / sizeof kChanges[0] && !same(kChanges[i].name, name))
        ++i;
    return kChanges[i];
}

// Read before the lock: nothing outside the state directory under it.
Request withBoot(Request request)
{
    request.booted = readBootId(request.boot);
    return request;
}

}

extern "C" {

int fpBTrace(int trace)
{
    const CallGuard guard;
    constexpr const Row &begin = row("fpBTrace");
    return changing(begin, withBoot(ask(begin.name, trace)));
}

int fpETrace(int trace)
{
    constexpr const Row &end = row("fpETrace");
    Request request = ask(end.name, trace);
    request.endMono = now(CLOCK_MONOTONIC);
    request.endWall = now(CLOCK_REALTIME);
    const CallGuard guard;   // after the clock: it opens nothing
    return changing(end, withBoot(request));
}

int fpSample(int units)
{
    const CallGuard guard;
    constexpr const Row &sample = row("fpSample");
    Request request = ask(sample.name, units);
    // Timed within, so that its progress line stays out of the time;
    // units out of range are refused by the row, and never run.
    if (unitsInRange(units)) {
        runSample(units, &request.elapsed);
        request.endWall = now(CLOCK_REALTIME);
    }
    return changing(sample, request);
}

int fpEnterSymbols(void)
{
    const CallGuard guard;
    constexpr const Row &enter = row("fpEnterSymbols");
    return changing(enter, ask(enter.name));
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
    constexpr const Row &purge = row("fpPurgeSymbols");
    return changing(purge, ask(purge.name));
}

int fpPurgePerformance(void)
{
    const CallGuard guard;
    constexpr const Row &purge = row("fpPurgePerformance");
    return changing(purge, ask(purge.name));
}

int fpShowLog(void)
{
    const CallGuard guard;
    return showing("fpShowLog", showLog);
}

int fpDestroy(void)
{
    const CallGuard guard;
    constexpr const Row &destroying = row("fpDestroy");
    return changing(destroying, ask(destroying.name));
}

// Its success is not logged: a line written now would bring the file
// straight back.
int fpDestroyPLog(void)
{
    const CallGuard guard;
    constexpr const Row &destroying = row("fpDestroyPLog");
    return changing(destroying, ask(destroying.name));
}

}
