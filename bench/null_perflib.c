/* A performance library that does nothing, so that a start-up
 * measurement sees the front end and the loader alone. */
#include "perflib.h"

#define NULL_TAKING_VALUE(name) \
    int name(int value) { (void)value; return 0; }
#define NULL_TAKING_NONE(name) \
    int name(void) { return 0; }

PT_PERFLIB_FUNCTIONS(NULL_TAKING_VALUE, NULL_TAKING_NONE)
