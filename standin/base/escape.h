// Text from outside (a path, a variable's value) repeated in a message
// or a file's line: control characters could end the line and forge one
// after it, or drive the terminal, so they are spelled out as "\xHH",
// and so is every byte that is not part of valid UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pt::perflib {

// What an escape spells out besides the control characters, and how
// much of the text it shows.
struct Escaping {
    // Every byte 0x80 and up, not only C1 controls (U+0080-U+009F) and
    // bytes outside valid UTF-8.
    bool pastAscii;
    bool quotes;        // '"' and '\\' too: the text stands between quotes
    bool backslashes;   // '\\' doubled, so that a reader can undo every escape
    size_t shown;       // bytes of the text shown at most; a text cut short ends "..."
};

// In a message: C0 and C1 controls, DEL and bytes outside valid UTF-8;
// the rest as it is, so that UTF-8 still reads.
inline constexpr Escaping kInMessage{false, false, false, SIZE_MAX};
// In pt.prom's owner line: printable ASCII that reads back as the path.
inline constexpr Escaping kInOwnerLine{true, false, true, SIZE_MAX};
// A setting's value between quotes in a message: printable ASCII, cut
// short past a name's length many times over.
inline constexpr Escaping kQuotedValue{true, true, false, 64};

// Copies `text` into `out` (room for `size` bytes, terminated unless
// `size` is 0), escaped as `how` says. Stops whole: an escape never
// splits. A text cut short where `how` shows only a part ends "...", or
// is left empty in a buffer too small for that. Returns the length written.
size_t escape(char *out, size_t size, std::string_view text, const Escaping &how);

}
