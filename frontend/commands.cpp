#include "commands.h"

#include <cstdio>
#include <strings.h>

#include "perflib.h"
#include "texts.h"

namespace pt {
namespace {

// The rule of each command that takes a value: one without a rule does
// not compile.
#define PT_DEFINE_RULE(name) constexpr ArgumentRule kRuleOf_##name{PT_RULE_##name};
#define PT_NO_RULE(name)
PT_PERFLIB_FUNCTIONS(PT_DEFINE_RULE, PT_NO_RULE)
#undef PT_DEFINE_RULE
#undef PT_NO_RULE

// The rows hold local trampolines, not the library's addresses: an
// address taken is bound at start-up, one symbol lookup a row, while a
// call through the PLT is bound on first use, for the one row that runs.
template <int (*F)(int)>
int withValue(int value)
{
    return F(value);
}

template <int (*F)(void)>
int ignoringValue(int)
{
    return F();
}

template <size_t N>
consteval Command row(const char (&name)[N], int (*call)(int), const ArgumentRule *rule)
{
    static_assert(N <= kNameSize, "a command name longer than the row holds");
    Command command{};
    for (size_t i = 0; i < N; ++i)
        command.name[i] = name[i];
    command.call = call;
    command.rule = rule;
    return command;
}

#define PT_ROW_TAKING_VALUE(name) row(#name, withValue<name>, &kRuleOf_##name),
#define PT_ROW_TAKING_NONE(name) row(#name, ignoringValue<name>, nullptr),
constexpr Command kCommands[] = {PT_PERFLIB_FUNCTIONS(PT_ROW_TAKING_VALUE, PT_ROW_TAKING_NONE)};
#undef PT_ROW_TAKING_VALUE
#undef PT_ROW_TAKING_NONE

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
    // One string, written with one call.
    std::fputs(PT_TEXT_LISTING, stdout);
}

}
