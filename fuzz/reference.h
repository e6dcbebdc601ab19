// What argv[1] must convert to: strtoll in base 10, clamped to 32 bits.
#pragma once

#include <cstdint>
#include <cstdlib>

inline std::int32_t referenceValue(const char *text)
{
    const long long value = std::strtoll(text, nullptr, 10);
    if (value < INT32_MIN)
        return INT32_MIN;
    if (value > INT32_MAX)
        return INT32_MAX;
    return static_cast<std::int32_t>(value);
}
