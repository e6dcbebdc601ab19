#include "escape.h"

#include <cstdio>

namespace pt::perflib {

size_t escapeControls(char *out, size_t size, std::string_view text)
{
    if (size == 0)
        return 0;
    size_t used = 0;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        char piece[5] = {c, '\0'};
        size_t length = 1;
        if (c == '\\' || c == '\n' || c == '\t' || c == '\r') {
            piece[0] = '\\';
            piece[1] = c == '\\' ? '\\' : c == '\n' ? 'n' : c == '\t' ? 't' : 'r';
            length = 2;
        } else if (u < 0x20 || u == 0x7f) {
            std::snprintf(piece, sizeof piece, "\\x%02x", u);
            length = 4;
        }
        if (used + length >= size)
            break;
        for (size_t i = 0; i < length; ++i)
            out[used++] = piece[i];
    }
    out[used] = '\0';
    return used;
}

}
