#pragma once

#include <cstddef>

namespace pt::perflib {

// One line on stderr, prefixed "libpt: ".
[[gnu::format(printf, 1, 2)]] void warn(const char *format, ...);

// The one warning for a state file with damaged lines, if it had any.
void warnSkipped(const char *file, size_t lines);

}
