// The command table: one row a command, in the order names are compared.
#pragma once

#include <cstdint>

namespace pt {

// The values a command accepts in argv[1].
struct ArgumentRule {
    std::int32_t lowest;
    std::int32_t highest;
    std::int32_t absent;   // passed when argv[1] is missing
    const char *refusal;   // printf format, given the value
};

// The longest name, fpPurgePerformance, and its terminator.
inline constexpr int kNameSize = 19;

// The name is held in the row, not pointed at: a pointer in the table
// costs a relocation at every start.
struct Command {
    char name[kNameSize];       // invocation name and library function
    int (*call)(int value);     // the value is ignored where there is no rule
    const ArgumentRule *rule;   // null for commands without an argument
};

// The first row whose name equals `name`, ignoring ASCII case; else null.
const Command *findCommand(const char *name);

void printListing();

}
