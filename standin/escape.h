// Text from outside (a path, a variable's value) repeated in a message:
// control characters could end the line and forge one after it, or
// drive the terminal, so they are spelled out.
#pragma once

#include <cstddef>
#include <string_view>

namespace pt::perflib {

// Copies `text` into `out` (room for `size` bytes, terminated), with
// each control character written as "\xHH", as the other messages that
// quote outside text write it. Stops whole: an escape never splits.
// Returns the length written.
size_t escapeControls(char *out, size_t size, std::string_view text);

}
