// The locked step of each call that changes the state, run by the call
// protocol (call.h) under the state lock as the call's row says, and
// what the rows prepare and check before it. Each returns what it did.
#pragma once

#include "call.h"

namespace pt::perflib {

// fpBTrace: starts a measurement, or starts it again. Its log line is
// written here, through logStart, before the clock is read, through the
// log that prepareBegin opened before the lock.
Outcome beginTrace(int dirFd, const Request &request, Reply &reply);
void prepareBegin(int dirFd, Reply &reply);

// fpETrace: closes a measurement; the protocol records it. Its
// generation file is opened by prepareEnd before the lock.
Outcome endTrace(int dirFd, const Request &request, Reply &reply);
void prepareEnd(int dirFd, Reply &reply);

// fpSample: the sample program's run, timed before the lock.
Outcome recordSample(int dirFd, const Request &request, Reply &reply);

// Whether fpSample's units are in range, for the run before the call;
// admitUnits refuses the others before the lock, after a message.
bool unitsInRange(int units);
Outcome admitUnits(const Request &request, Reply &reply);

Outcome enterSymbolsStep(int dirFd, const Request &request, Reply &reply);
Outcome purgeSymbols(int dirFd, const Request &request, Reply &reply);
Outcome purgePerformance(int dirFd, const Request &request, Reply &reply);
Outcome destroy(int dirFd, const Request &request, Reply &reply);
Outcome destroyLog(int dirFd, const Request &request, Reply &reply);

}
