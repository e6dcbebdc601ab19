// The front end's texts, as users see them, and its command names.
#pragma once

#include "perflib_functions.h"

namespace pt::test {

// The library's functions, which are also the command names.
struct LibraryFunction {
    const char *name;
    bool takesValue;
};

// #name turns the function's identifier into a string, so an argument fpX gives {"fpX", true}, and
// the trailing comma separates it from the next entry.
#define PT_TEST_TAKING_VALUE(name) {#name, true},
#define PT_TEST_TAKING_NONE(name) {#name, false},
// The array takes its length from the header's list, so a function added there appears here
// without an edit. The two macros are passed by position: swapping them would invert takesValue.
inline constexpr LibraryFunction kLibraryFunctions[] = {
    PT_PERFLIB_FUNCTIONS(PT_TEST_TAKING_VALUE, PT_TEST_TAKING_NONE)};
#undef PT_TEST_TAKING_VALUE
#undef PT_TEST_TAKING_NONE

// Names of 17 or more characters take one tab, shorter ones two, so the dashes line up at column
// 32 with eight-column tabs.
inline constexpr const char *kListing =
    "Performance tool commands:\n"
    "\tfpBTrace\t\t- it allows to start measurement\n"
    "\tfpETrace\t\t- it allows to end measurement\n"
    "\tfpSample\t\t- it excutes sample program\n"
    "\tfpEnterSymbols\t\t- it allows to enter symbols\n"
    "\tfpShowSymbols\t\t- it shows current symbols\n"
    "\tfpShowPerformance\t- it shows performance data\n"
    "\tfpPurgePerformance\t- it purges performace data\n"
    "\tfpPurgeSymbols\t\t- it purges symbols\n"
    "\tfpShowLog\t\t- it excutes sample program\n"
    "\tfpDestroyPLog\t\t- it destroys perf log file\n";

inline constexpr const char *kNotRoot = "This command can be executed only by root user\n";
// Unlike its neighbours, this text has no final newline, which matters to an exact comparison.
inline constexpr const char *kBTraceRange = "Invalid argv[1] - Enter a value between [1-128]";
inline constexpr const char *kETraceRange =
    "Invalid argv[1] - Enter the same value that you provided in fpBTrace\n";

}
