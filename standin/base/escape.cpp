#include "escape.h"

#include <cstring>

#include "utf8.h"

namespace pt::perflib {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void hex(char *piece, unsigned char c)
{
    piece[0] = '\\';
    piece[1] = 'x';
    piece[2] = kHex[c >> 4];
    piece[3] = kHex[c & 0xf];
}

// The piece that `text[at]` begins, as `how` writes it: its length in
// `piece`, and the bytes of the text it stands for.
size_t pieceAt(std::string_view text, size_t at, const Escaping &how, char (&piece)[8],
               size_t &bytes)
{
    const unsigned char c = static_cast<unsigned char>(text[at]);
    bytes = 1;
    if (c >= 0x80 && !how.pastAscii) {
        // A character whole, or each byte of a C1 control or of no
        // character at all spelled out.
        const size_t length = utf8Length(text, at);
        if (length == 0) {
            hex(piece, c);
            return 4;
        }
        bytes = length;
        if (isC1Control(text, at, length)) {
            hex(piece, c);
            hex(piece + 4, static_cast<unsigned char>(text[at + 1]));
            return 8;
        }
        std::memcpy(piece, text.data() + at, length);
        return length;
    }
    if (c == '\\' && how.backslashes) {
        piece[0] = piece[1] = '\\';
        return 2;
    }
    if (c < 0x20 || c == 0x7f || c >= 0x80 || ((c == '"' || c == '\\') && how.quotes)) {
        hex(piece, c);
        return 4;
    }
    piece[0] = static_cast<char>(c);
    return 1;
}

}

size_t escape(char *out, size_t size, std::string_view text, const Escaping &how)
{
    if (size == 0)
        return 0;
    constexpr size_t kMarker = 3;   // "..."
    const bool marked = how.shown != SIZE_MAX;
    size_t used = 0;
    size_t read = 0;
    size_t mark = 0;   // where "..." would go: the last whole escape it fits after
    while (read < text.size()) {
        char piece[8];
        size_t bytes = 0;
        const size_t length = pieceAt(text, read, how, piece, bytes);
        // A character is shown whole or not at all.
        if (used + length >= size || read + bytes > how.shown)
            break;
        std::memcpy(out + used, piece, length);
        used += length;
        read += bytes;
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
