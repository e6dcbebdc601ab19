/* The front end's texts, byte for byte, and the argument rules of the
 * commands that take a value, for pt and for the plain-C floor it is
 * measured against. */
#pragma once

#include <stdint.h>

#define PT_TEXT_NOT_ROOT "This command can be executed only by root user"
#define PT_TEXT_BTRACE_RANGE "Invalid argv[1] - Enter a value between [1-128]"
#define PT_TEXT_ETRACE_RANGE \
    "Invalid argv[1] - Enter the same value that you provided in fpBTrace\n"
#define PT_TEXT_SAMPLE_RANGE "Invalid argv[1] = %d Enter a value greater than 0\n"

/* Lowest, highest, passed when argv[1] is absent, refusal (a printf
 * format given the value); named after the command. */
#define PT_RULE_fpBTrace 1, 128, 128, PT_TEXT_BTRACE_RANGE
#define PT_RULE_fpETrace 1, 128, 128, PT_TEXT_ETRACE_RANGE
#define PT_RULE_fpSample 1, INT32_MAX, 1, PT_TEXT_SAMPLE_RANGE

/* Its own order, and without fpDestroy, which runs but is never offered. */
#define PT_TEXT_LISTING                                           \
    "Performance tool commands:\n"                                \
    "\tfpBTrace\t\t- it allows to start measurement\n"            \
    "\tfpETrace\t\t- it allows to end measurement\n"              \
    "\tfpSample\t\t- it excutes sample program\n"                 \
    "\tfpEnterSymbols\t\t- it allows to enter symbols\n"          \
    "\tfpShowSymbols\t\t- it shows current symbols\n"             \
    "\tfpShowPerformance\t- it shows performance data\n"          \
    "\tfpPurgePerformance\t- it purges performace data\n"         \
    "\tfpPurgeSymbols\t\t- it purges symbols\n"                   \
    "\tfpShowLog\t\t- it excutes sample program\n"                \
    "\tfpDestroyPLog\t\t- it destroys perf log file\n"
