// Stand-in for the performance library, so the tool links and runs where
// the real one is not installed. Every entry point simply succeeds.
#include "perflib.h"

extern "C" {

int fpBTrace(int) { return 0; }
int fpETrace(int) { return 0; }
int fpEnterSymbols(void) { return 0; }
int fpShowSymbols(void) { return 0; }
int fpShowPerformance(void) { return 0; }
int fpPurgeSymbols(void) { return 0; }
int fpPurgePerformance(void) { return 0; }
int fpSample(int) { return 0; }
int fpShowLog(void) { return 0; }
int fpDestroy(void) { return 0; }
int fpDestroyPLog(void) { return 0; }

}
