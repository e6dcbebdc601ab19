// Each call is one line on stderr: "name(value)" or "name()". The answer
// is nonzero, which the front end must ignore.
#include <cstdio>

#include "perflib.h"

namespace {

constexpr int kAnswer = 99;

int record(const char *name)
{
    std::fprintf(stderr, "%s()\n", name);
    return kAnswer;
}

int record(const char *name, int value)
{
    std::fprintf(stderr, "%s(%d)\n", name, value);
    return kAnswer;
}

}

extern "C" {

int fpBTrace(int value) { return record("fpBTrace", value); }
int fpETrace(int value) { return record("fpETrace", value); }
int fpEnterSymbols(void) { return record("fpEnterSymbols"); }
int fpShowSymbols(void) { return record("fpShowSymbols"); }
int fpShowPerformance(void) { return record("fpShowPerformance"); }
int fpPurgeSymbols(void) { return record("fpPurgeSymbols"); }
int fpPurgePerformance(void) { return record("fpPurgePerformance"); }
int fpSample(int value) { return record("fpSample", value); }
int fpShowLog(void) { return record("fpShowLog"); }
int fpDestroy(void) { return record("fpDestroy"); }
int fpDestroyPLog(void) { return record("fpDestroyPLog"); }

}
