#pragma once

#include <cstddef>

namespace pt::perflib {

// One line on stderr, prefixed "libpt: ".
[[gnu::format(printf, 1, 2)]] void warn(const char *format, ...);

// A failure said: warn's line, then -1, so that `return fail(...);` is
// one step. A caller that gets -1 from a function of this kind knows
// the message is given; the errno-style functions of base/ and state/
// (their names end in `Errno`, or they return an `Errno`) print nothing.
[[gnu::format(printf, 1, 2)]] int fail(const char *format, ...);

// The one warning for a state file with damaged lines, if it had any.
void warnSkipped(const char *file, size_t lines);

}
