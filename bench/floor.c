/* The floor for start-up cost: the same front end written in plain C.
 * The same gate, the same table of commands with their argument rules and
 * messages, the same listing and access checks, linked the same way,
 * making the same single call. What pt costs beyond it is what C++ costs. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include "access.h"
#include "perflib.h"
#include "texts.h"

struct rule {
    int32_t lowest, highest, absent;
    const char *refusal;
};

#define DEFINE_RULE(f) static const struct rule rule_##f = {PT_RULE_##f};
#define NO_RULE(f)
PT_PERFLIB_FUNCTIONS(DEFINE_RULE, NO_RULE)

/* Local calls, bound on first use, as pt's rows are. */
#define CALL_TAKING_VALUE(f) static int call_##f(int value) { return f(value); }
#define CALL_TAKING_NONE(f) static int call_##f(int value) { (void)value; return f(); }
PT_PERFLIB_FUNCTIONS(CALL_TAKING_VALUE, CALL_TAKING_NONE)

struct command {
    const char *name;
    int (*call)(int);
    const struct rule *rule;
};

#define ROW_TAKING_VALUE(f) {#f, call_##f, &rule_##f},
#define ROW_TAKING_NONE(f) {#f, call_##f, NULL},
static const struct command commands[] = {
    PT_PERFLIB_FUNCTIONS(ROW_TAKING_VALUE, ROW_TAKING_NONE)
};

int main(int argc, char **argv)
{
    (void)argc;
    if (pt_getUserLevel() != 0) {
        puts(PT_TEXT_NOT_ROOT);
        return 64;
    }
    if (argv[0] == NULL)
        return 0;

    const struct command *command = NULL;
    for (size_t i = 0; i < sizeof commands / sizeof commands[0]; ++i)
        if (strcasecmp(argv[0], commands[i].name) == 0) {
            command = &commands[i];
            break;
        }
    if (command == NULL) {
        fputs(PT_TEXT_LISTING, stdout);
        return 0;
    }
    if (command->rule == NULL) {
        command->call(0);
        return 0;
    }

    const struct rule *rule = command->rule;
    long v = argv[1] ? strtol(argv[1], NULL, 10) : rule->absent;
    int value = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int)v;
    if (value < rule->lowest || value > rule->highest) {
        printf(rule->refusal, value);
        return 64;
    }
    command->call(value);
    return 0;
}
