#include "commands.h"

#include <cstdio>
#include <strings.h>

#include "perflib.h"
#include "texts.h"

namespace pt {
namespace {

constexpr ArgumentRule kBeginTrace{1, 128, 128, PT_TEXT_BTRACE_RANGE};
constexpr ArgumentRule kEndTrace{1, 128, 128, PT_TEXT_ETRACE_RANGE};
constexpr ArgumentRule kSample{1, INT32_MAX, 1, PT_TEXT_SAMPLE_RANGE};

// The rule of each command that takes a value. Keyed by template
// argument: comparing function addresses is no constant expression where
// symbols may be interposed.
template <int (*F)(int)>
constexpr const ArgumentRule *kRuleOf = nullptr;
template <>
constexpr const ArgumentRule *kRuleOf<fpBTrace> = &kBeginTrace;
template <>
constexpr const ArgumentRule *kRuleOf<fpETrace> = &kEndTrace;
template <>
constexpr const ArgumentRule *kRuleOf<fpSample> = &kSample;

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

template <int (*F)(int), size_t N>
consteval Command takingValue(const char (&name)[N])
{
    static_assert(kRuleOf<F> != nullptr, "a command that takes a value needs a rule");
    return row(name, withValue<F>, kRuleOf<F>);
}

template <int (*F)(void), size_t N>
consteval Command takingNone(const char (&name)[N])
{
    return row(name, ignoringValue<F>, nullptr);
}

#define PT_ROW_TAKING_VALUE(name) takingValue<name>(#name),
#define PT_ROW_TAKING_NONE(name) takingNone<name>(#name),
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
