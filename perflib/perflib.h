/* The performance library's entry points, as the front end calls them.
 * fpBTrace and fpETrace take a trace value, fpSample a number of units;
 * their results are not examined. */
#pragma once

#include "perflib_functions.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PT_DECLARE_TAKING_VALUE(name) int name(int value);
#define PT_DECLARE_TAKING_NONE(name) int name(void);
PT_PERFLIB_FUNCTIONS(PT_DECLARE_TAKING_VALUE, PT_DECLARE_TAKING_NONE)
#undef PT_DECLARE_TAKING_VALUE
#undef PT_DECLARE_TAKING_NONE

#ifdef __cplusplus
}
#endif
