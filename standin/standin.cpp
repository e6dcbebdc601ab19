// Stand-in for the performance library: a small measurement recorder
// that keeps its state in one directory. Its eleven entry points, a row
// each: what the call asks, and the step that the call protocol
// (call.h) runs for it, or the show it runs.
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
#include "show/showing.h"

namespace {

using namespace pt::perflib;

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
    return changing(withBoot(ask("fpBTrace", trace)), beginTrace, prepareBegin);
}

int fpETrace(int trace)
{
    Request request = ask("fpETrace", trace);
    request.endMono = now(CLOCK_MONOTONIC);
    request.endWall = now(CLOCK_REALTIME);
    const CallGuard guard;   // after the clock: it opens nothing
    return changing(withBoot(request), endTrace, prepareEnd);
}

int fpSample(int units)
{
    const CallGuard guard;
    Request request = ask("fpSample", units);
    if (unitsRefused(request))
        return -1;
    // Timed within, so that its progress line stays out of the time.
    runSample(units, &request.elapsed);
    request.endWall = now(CLOCK_REALTIME);
    return changing(request, recordSample);
}

int fpEnterSymbols(void)
{
    const CallGuard guard;
    return changing(ask("fpEnterSymbols"), enterSymbolsStep);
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
    return changing(ask("fpPurgeSymbols"), purgeSymbols);
}

int fpPurgePerformance(void)
{
    const CallGuard guard;
    return changing(ask("fpPurgePerformance"), purgePerformance);
}

int fpShowLog(void)
{
    const CallGuard guard;
    return showing("fpShowLog", showLog);
}

int fpDestroy(void)
{
    const CallGuard guard;
    return changing(ask("fpDestroy"), destroy);
}

// Not logged: a line written now would bring the file straight back.
int fpDestroyPLog(void)
{
    const CallGuard guard;
    return changing(ask("fpDestroyPLog"), destroyLog);
}

}
