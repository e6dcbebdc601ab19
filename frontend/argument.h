#pragma once

#include <cstdint>

namespace pt {

// argv[1] as a number: strtol in base 10, clamped to 32 bits whatever
// the width of long, so that no out-of-range text wraps into range.
std::int32_t argumentValue(const char *text);

}
