#include "commands.h"

#include <array>
#include <cstdio>
#include <strings.h>

#include "perflib.h"

namespace pt {
namespace {

constexpr ArgumentRule kBeginTrace{1, 128, 128,
    "Invalid argv[1] - Enter a value between [1-128]"};
constexpr ArgumentRule kEndTrace{1, 128, 128,
    "Invalid argv[1] - Enter the same value that you provided in fpBTrace\n"};
constexpr ArgumentRule kSample{1, INT32_MAX, 1,
    "Invalid argv[1] = %d Enter a value greater than 0\n"};

constexpr std::array<Command, 11> kCommands{{
    {"fpBTrace", nullptr, fpBTrace, &kBeginTrace},
    {"fpETrace", nullptr, fpETrace, &kEndTrace},
    {"fpEnterSymbols", fpEnterSymbols, nullptr, nullptr},
    {"fpShowSymbols", fpShowSymbols, nullptr, nullptr},
    {"fpShowPerformance", fpShowPerformance, nullptr, nullptr},
    {"fpPurgeSymbols", fpPurgeSymbols, nullptr, nullptr},
    {"fpPurgePerformance", fpPurgePerformance, nullptr, nullptr},
    {"fpSample", nullptr, fpSample, &kSample},
    {"fpShowLog", fpShowLog, nullptr, nullptr},
    {"fpDestroy", fpDestroy, nullptr, nullptr},
    {"fpDestroyPLog", fpDestroyPLog, nullptr, nullptr},
}};

// Its own order, and without fpDestroy, which runs but is never offered.
constexpr std::array kListing{
    "Performance tool commands:",
    "\tfpBTrace\t\t- it allows to start measurement",
    "\tfpETrace\t\t- it allows to end measurement",
    "\tfpSample\t\t- it excutes sample program",
    "\tfpEnterSymbols\t\t- it allows to enter symbols",
    "\tfpShowSymbols\t\t- it shows current symbols",
    "\tfpShowPerformance\t- it shows performance data",
    "\tfpPurgePerformance\t- it purges performace data",
    "\tfpPurgeSymbols\t\t- it purges symbols",
    "\tfpShowLog\t\t- it excutes sample program",
    "\tfpDestroyPLog\t\t- it destroys perf log file",
};

}

const Command *findCommand(const char *name)
{
    for (const Command &command : kCommands)
        if (strcasecmp(name, command.name) == 0)
            return &command;
    return nullptr;
}

void printListing()
{
    for (const char *line : kListing)
        std::puts(line);
}

}
