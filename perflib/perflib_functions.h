/* The performance library's functions, in the order the front end
 * compares command names with them; each command is named after its
 * function. Expand with two macros, one for the functions that take a
 * value (int name(int)) and one for those that take none (int name(void)).
 * The build reads the names from here too. */
#pragma once

#define PT_PERFLIB_FUNCTIONS(TAKES_VALUE, TAKES_NONE) \
    TAKES_VALUE(fpBTrace)                              \
    TAKES_VALUE(fpETrace)                              \
    TAKES_NONE(fpEnterSymbols)                         \
    TAKES_NONE(fpShowSymbols)                          \
    TAKES_NONE(fpShowPerformance)                      \
    TAKES_NONE(fpPurgeSymbols)                         \
    TAKES_NONE(fpPurgePerformance)                     \
    TAKES_VALUE(fpSample)                              \
    TAKES_NONE(fpShowLog)                              \
    TAKES_NONE(fpDestroy)                              \
    TAKES_NONE(fpDestroyPLog)
