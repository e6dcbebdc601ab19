/*
 * Copies text into a fixed buffer, spelling out control characters.
 */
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
        const bool control = u < 0x20 || u == 0x7f;
        const size_t length = control ? 4 : 1;
        // The `>=` keeps a byte for the terminator: a size of 5 holds one escape, a size of 4
        // none.
        if (used + length >= size)
            break;
        if (control)
            std::snprintf(out + used, 5, "\\x%02x", u);
        else
            out[used] = c;
        used += length;
    }
    out[used] = '\0';
    return used;
}

}
