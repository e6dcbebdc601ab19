/*
 * Reads a leading decimal number and ignores what follows it; text that starts with none yields 0.
 */
#include "argument.h"

#include <cstdlib>

namespace pt {

std::int32_t argumentValue(const char *text)
{
    const long value = std::strtol(text, nullptr, 10);
    if (value < INT32_MIN)
        return INT32_MIN;
    if (value > INT32_MAX)
        return INT32_MAX;
    return static_cast<std::int32_t>(value);
}

}
