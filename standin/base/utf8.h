// Which bytes of outside text are valid UTF-8: a byte that is not is
// spelled out as "\xHH" wherever text must stay UTF-8 or readable.
#pragma once

#include <cstddef>
#include <string_view>

namespace pt::perflib {

// The length (1 to 4) of the valid UTF-8 sequence that starts at
// `text[at]`, or 0 where none does: a lone continuation byte, a sequence
// cut short, an overlong form, a surrogate (U+D800-U+DFFF), or a code
// point past U+10FFFF. ASCII, controls included, is 1.
size_t utf8Length(std::string_view text, size_t at);

// Whether the valid sequence of `length` bytes at `text[at]` is a C1
// control, U+0080-U+009F, which a terminal takes as one.
bool isC1Control(std::string_view text, size_t at, size_t length);

}
