#include "utf8.h"

namespace pt::perflib {

size_t utf8Length(std::string_view text, size_t at)
{
    if (at >= text.size())
        return 0;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    // The lead's length, and the range its first continuation must lie
    // in: narrower after E0 (overlong), ED (surrogates), F0 (overlong)
    // and F4 (past U+10FFFF).
    size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f;
    } else {
        return 0;   // a continuation, C0 and C1 (always overlong), or F5 and up
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xbf)
            return 0;
    return length;
}

bool isC1Control(std::string_view text, size_t at, size_t length)
{
    return length == 2 && static_cast<unsigned char>(text[at]) == 0xc2
           && static_cast<unsigned char>(text[at + 1]) <= 0x9f;
}

}
