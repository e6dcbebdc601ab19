/* A performance library that does nothing, so that a start-up
 * measurement sees the front end and the loader alone. */
#include "perflib.h"

int fpBTrace(int traceValue) { (void)traceValue; return 0; }
int fpETrace(int traceValue) { (void)traceValue; return 0; }
int fpEnterSymbols(void) { return 0; }
int fpShowSymbols(void) { return 0; }
int fpShowPerformance(void) { return 0; }
int fpPurgeSymbols(void) { return 0; }
int fpPurgePerformance(void) { return 0; }
int fpSample(int units) { (void)units; return 0; }
int fpShowLog(void) { return 0; }
int fpDestroy(void) { return 0; }
int fpDestroyPLog(void) { return 0; }
