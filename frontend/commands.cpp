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

// The rows hold local trampolines, not the library's addresses: an
// address taken is bound at start-up, one symbol lookup a row, while a
// call through the PLT is bound on first use, for the one row that runs.
template <int (*F)(void)>
int viaPlt()
{
    return F();
}

template <int (*F)(int)>
int viaPltWith(int value)
{
    return F(value);
}

constexpr std::array<Command, 11> kCommands{{
    {"fpBTrace", nullptr, viaPltWith<fpBTrace>, &kBeginTrace},
    {"fpETrace", nullptr, viaPltWith<fpETrace>, &kEndTrace},
    {"fpEnterSymbols", viaPlt<fpEnterSymbols>, nullptr, nullptr},
    {"fpShowSymbols", viaPlt<fpShowSymbols>, nullptr, nullptr},
    {"fpShowPerformance", viaPlt<fpShowPerformance>, nullptr, nullptr},
    {"fpPurgeSymbols", viaPlt<fpPurgeSymbols>, nullptr, nullptr},
    {"fpPurgePerformance", viaPlt<fpPurgePerformance>, nullptr, nullptr},
    {"fpSample", nullptr, viaPltWith<fpSample>, &kSample},
    {"fpShowLog", viaPlt<fpShowLog>, nullptr, nullptr},
    {"fpDestroy", viaPlt<fpDestroy>, nullptr, nullptr},
    {"fpDestroyPLog", viaPlt<fpDestroyPLog>, nullptr, nullptr},
}};

// Its own order, and without fpDestroy, which runs but is never offered.
// One string, written with one call.
constexpr const char *kListing =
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
    std::fputs(kListing, stdout);
}

}
