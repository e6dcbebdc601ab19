// The library's functions, each one call of record().
#include "recorded_calls.h"

#include "perflib.h"

#define PT_RECORD_TAKING_VALUE(name) \
    int name(int value) { return pt::test::record(#name, value); }
#define PT_RECORD_TAKING_NONE(name) \
    int name(void) { return pt::test::record(#name); }

extern "C" {
PT_PERFLIB_FUNCTIONS(PT_RECORD_TAKING_VALUE, PT_RECORD_TAKING_NONE)
}
