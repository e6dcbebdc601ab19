#include "escape.h"

#include <cstring>

namespace pt::perflib {

size_t escape(char *out, size_t size, std::string_view text, const Escaping &how)
{
    if (size == 0)
        return 0;
    constexpr char kHex[] = "0123456789abcdef";
    constexpr size_t kMarker = 3;   // "..."
    const bool marked = how.shown != SIZE_MAX;
    size_t used = 0;
    size_t read = 0;
    size_t mark = 0;   // where "..." would go: the last whole escape it fits after
    for (; read < text.size() && read < how.shown; ++read) {
        const unsigned char c = static_cast<unsigned char>(text[read]);
        char piece[4] = {static_cast<char>(c), '\\'};
        size_t length = 1;
        if (c == '\\' && how.backslashes) {
            length = 2;
        } else if (c < 0x20 || c == 0x7f || (c > 0x7f && how.pastAscii)
                   || ((c == '"' || c == '\\') && how.quotes)) {
            piece[0] = '\\';
            piece[1] = 'x';
            piece[2] = kHex[c >> 4];
            piece[3] = kHex[c & 0xf];
            length = 4;
        }
        if (used + length >= size)
            break;
        std::memcpy(out + used, piece, length);
        used += length;
        if (used + kMarker < size)
            mark = used;
    }
    // Cut short, it says so, or shows nothing where "..." cannot fit.
    if (marked && read < text.size()) {
        used = mark;
        if (mark + kMarker < size) {
            std::memcpy(out + mark, "...", kMarker);
            used += kMarker;
        }
    }
    out[used] = '\0';
    return used;
}

}
