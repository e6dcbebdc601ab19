#include "markdown.h"

#include <cstring>

#include "base/utf8.h"

namespace pt::perflib {
namespace {

// Emphasis, strikethrough, code, links and images, raw HTML and
// autolinks, entities, GitHub's math, the escape itself and the cell's
// end. The rest of ASCII punctuation means something only where a block
// begins, and text from outside never begins one: a cell holds inline
// text alone, and the baseline's line starts with words of ours.
constexpr const char *kMeaningful = "\\`*_~[]!<>&$|";

void spellOut(FILE *out, const char *bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        std::fprintf(out, "\\x%02x", static_cast<unsigned char>(bytes[i]));
}

}

void printMarkdownText(FILE *out, std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<unsigned char>(c);
        const size_t length = utf8Length(text, at);
        if (length == 0) {
            spellOut(out, text.data() + at, 1);
            ++at;
            continue;
        }
        if (byte < 0x20 || byte == 0x7f || isC1Control(text, at, length))
            spellOut(out, text.data() + at, length);
        else if (c == ' ' && (at == 0 || at + 1 == text.size()))
            std::fputs("&#32;", out);
        else if (byte < 0x80 && std::strchr(kMeaningful, c) != nullptr)
            std::fprintf(out, "\\%c", c);
        else
            std::fwrite(text.data() + at, 1, length, out);
        at += length;
    }
}

void printMarkdownHeader(FILE *out, const Column *columns, int count)
{
    for (int i = 0; i < count; ++i) {
        std::fputs("| ", out);
        printMarkdownText(out, columns[i].title);
        std::fputc(' ', out);
    }
    std::fputs("|\n", out);
    for (int i = 0; i < count; ++i)
        std::fputs(columns[i].number ? "|---:" : "|---", out);
    std::fputs("|\n", out);
}

void printMarkdownRow(FILE *out, const std::string_view *cells, int count)
{
    for (int i = 0; i < count; ++i) {
        std::fputs("| ", out);
        printMarkdownText(out, cells[i]);
        std::fputc(' ', out);
    }
    std::fputs("|\n", out);
}

}
