// The performance library's entry points, as the front end calls them.
// Their results are not examined.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int fpBTrace(int traceValue);
int fpETrace(int traceValue);
int fpEnterSymbols(void);
int fpShowSymbols(void);
int fpShowPerformance(void);
int fpPurgeSymbols(void);
int fpPurgePerformance(void);
int fpSample(int units);
int fpShowLog(void);
int fpDestroy(void);
int fpDestroyPLog(void);

#ifdef __cplusplus
}
#endif
