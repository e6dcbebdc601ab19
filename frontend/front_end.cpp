/*
 * Turns away callers whose user level is not 0, then looks argv[0] up in the command table and
 * calls the matching row, or prints the listing when none matches.
 */
#include "front_end.h"

#include <cstdio>

#include "access.h"
#include "argument.h"
#include "commands.h"
#include "texts.h"

namespace pt {
namespace {

constexpr int kDone = 0;
constexpr int kRefused = 64;

}

int frontEnd(char *const argv[])
{
    if (pt_getUserLevel() != 0) {
        std::puts(PT_TEXT_NOT_ROOT);
        return kRefused;
    }
    if (argv[0] == nullptr)
        return kDone;

    const Command *command = findCommand(argv[0]);
    if (command == nullptr) {
        printListing();
        return kDone;
    }
    if (command->rule == nullptr) {
        command->call(0);
        return kDone;
    }

    const ArgumentRule &rule = *command->rule;
    // A missing argv[1] takes the rule's default, while an empty one converts to 0, which a rule
    // of 1 to 128 refuses.
    const int value = argv[1] ? argumentValue(argv[1]) : rule.absent;
    if (value < rule.lowest || value > rule.highest) {
        std::printf(rule.refusal, value);
        return kRefused;
    }
    command->call(value);
    return kDone;
}

}
