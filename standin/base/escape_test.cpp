// The one escaper against the three it replaced, whose differences are
// deliberate: each byte alone, between others, at the end of what is
// shown, and at every buffer size. Past ASCII, messages follow their own
// rule since (below).
#include "escape.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace pt::perflib;

// The three as they were. Messages: control characters alone, which
// is what they still do in ASCII.
size_t oldEscapeControls(char *out, size_t size, std::string_view text)
{
    if (size == 0)
        return 0;
    size_t used = 0;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool control = u < 0x20 || u == 0x7f;
        const size_t length = control ? 4 : 1;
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

// The owner line: printable ASCII, a backslash doubled.
void oldEscapePath(const char *path, char *out, size_t size)
{
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p != 0; ++p) {
        char piece[5];
        if (*p == '\\')
            std::snprintf(piece, sizeof piece, "\\\\");
        else if (*p >= 0x20 && *p < 0x7f)
            std::snprintf(piece, sizeof piece, "%c", *p);
        else
            std::snprintf(piece, sizeof piece, "\\x%02x", *p);
        const size_t length = std::strlen(piece);
        if (n + length >= size)
            break;
        std::memcpy(out + n, piece, length);
        n += length;
    }
    if (size > 0)
        out[n] = '\0';
}

// PT_BASELINE's value: printable ASCII but for quotes and backslashes,
// 64 bytes at most.
void oldQuoted(char *out, size_t size, const char *value)
{
    constexpr size_t kShown = 64;
    size_t used = 0;
    size_t read = 0;
    for (; value[read] != '\0' && read < kShown && used + 5 < size; ++read) {
        const unsigned char c = static_cast<unsigned char>(value[read]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            out[used++] = static_cast<char>(c);
        else
            used += static_cast<size_t>(std::snprintf(out + used, size - used, "\\x%02x", c));
    }
    if (value[read] != '\0' && used + 4 < size) {
        std::memcpy(out + used, "...", 3);
        used += 3;
    }
    out[used] = '\0';
}

// What an escaper leaves in a buffer of `size` bytes, each unwritten
// byte left as '#', so that a write past the terminator shows.
template <typename Escaper>
std::string written(size_t size, Escaper escaper)
{
    std::vector<char> out(size + 1, '#');
    escaper(out.data(), size);
    return {out.data(), out.size()};
}

struct Variant {
    const char *name;
    Escaping how;
    void (*old)(char *out, size_t size, const std::string &text);
    bool cString;      // its callers pass C strings: no NUL inside
    size_t smallest;   // the smallest buffer the old one is held to
    bool ascii;        // held to the old one in ASCII alone
};

const Variant kVariants[] = {
    {"message", kInMessage,
     [](char *out, size_t size, const std::string &text) { oldEscapeControls(out, size, text); },
     false, 0, true},
    {"owner line", kInOwnerLine,
     [](char *out, size_t size, const std::string &text) { oldEscapePath(text.c_str(), out, size); },
     true, 0, false},
    // Below its caller's 64 * 4 + 8 bytes the old one stopped five bytes
    // early, a rule no caller met; the new one cuts exactly (below).
    {"quoted value", kQuotedValue,
     [](char *out, size_t size, const std::string &text) { oldQuoted(out, size, text.c_str()); },
     true, 261, false},
};

// Every byte alone and in context: between others, thrice over, and at
// the edge of the 64 bytes a quoted value shows.
std::vector<std::string> textsOf(bool cString, bool ascii)
{
    std::vector<std::string> texts;
    for (int b = cString ? 1 : 0; b < (ascii ? 0x80 : 256); ++b) {
        const std::string byte(1, static_cast<char>(b));
        texts.push_back(byte);
        texts.push_back("a" + byte + "z");
        texts.push_back(byte + byte + byte);
        texts.push_back(std::string(63, 'a') + byte);
        texts.push_back(std::string(64, 'a') + byte);
        texts.push_back(std::string(63, 'a') + byte + "z");
        texts.push_back(std::string(63, '\x01') + byte + byte);
    }
    return texts;
}

TEST(Escape, WritesWhatTheOldEscapersWrote)
{
    for (const Variant &v : kVariants) {
        for (const std::string &text : textsOf(v.cString, v.ascii)) {
            const std::string full = written(4096, [&](char *out, size_t size) {
                v.old(out, size, text);
            });
            const size_t largest = std::max(v.smallest, std::strlen(full.c_str()) + 4);
            for (size_t size = v.smallest; size <= largest; ++size) {
                const std::string old = written(size, [&](char *out, size_t n) { v.old(out, n, text); });
                const std::string now = written(size, [&](char *out, size_t n) {
                    const size_t length = escape(out, n, text, v.how);
                    EXPECT_EQ(length, n == 0 ? 0 : std::strlen(out)) << v.name;
                });
                ASSERT_EQ(now, old) << v.name << " of \"" << text << "\" in " << size << " bytes";
            }
        }
    }
}

// The escaped text of `text`'s first `bytes` bytes, in room enough.
std::string escapedPrefix(const std::string &text, size_t bytes)
{
    char out[512];
    escape(out, sizeof out, std::string_view(text).substr(0, bytes), kQuotedValue);
    return out;
}

// However small the buffer, a quoted value cut short stops at a whole
// escape, as late as leaves room for its "...", and says so; where even
// that cannot fit, it shows nothing rather than a part that looks whole.
TEST(Escape, AQuotedValueCutShortEndsAtAWholeEscapeWithItsMark)
{
    const std::vector<std::string> texts{"abc\"def\\g\x01h\xe9i", std::string(70, 'x'),
                                         std::string(70, '\x7f')};
    for (const std::string &text : texts) {
        const size_t shown = std::min<size_t>(text.size(), 64);
        const std::string whole = escapedPrefix(text, shown);
        for (size_t size = 0; size <= whole.size() + 8; ++size) {
            std::vector<char> out(size + 1, '#');
            escape(out.data(), size, text, kQuotedValue);
            const std::string got = size == 0 ? "" : out.data();
            EXPECT_EQ(out[size], '#') << "written past the buffer at " << size;
            if (size > whole.size() && shown == text.size()) {
                EXPECT_EQ(got, whole) << size;
                continue;
            }
            // Cut short: the longest whole prefix that fits with its mark.
            size_t kept = 0;
            while (kept < shown && escapedPrefix(text, kept + 1).size() + 3 < size)
                ++kept;
            const std::string expected = size > 3 ? escapedPrefix(text, kept) + "..." : "";
            EXPECT_EQ(got, expected) << "\"" << text << "\" in " << size << " bytes";
        }
    }
}

// A message spells out what could drive a terminal or is not text: C0
// and C1 controls, DEL, and each byte outside valid UTF-8; characters
// past ASCII read as they are.
TEST(Escape, MessagesSpellOutControlsAndBytesOutsideUtf8)
{
    const struct {
        std::string_view text, shown;
    } cases[] = {
        {"a\x1b[2Jb\n", "a\\x1b[2Jb\\x0a"},
        {"\x7f", "\\x7f"},
        {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},   // CSI as UTF-8
        {"\xc2\x80", "\\xc2\\x80"},           // the C1 controls' edges
        {"\xc2\x9f", "\\xc2\\x9f"},
        {"\xc2\xa0", "\xc2\xa0"},              // just past them
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\x9b", "\\x9b"},                     // C1 as a lone byte
        {"/srv/\xff/x", "/srv/\\xff/x"},
        {"\xc3", "\\xc3"},                     // cut short
        {"\xc3z", "\\xc3z"},
        {"\xe2\x82\xc3\xa9", "\\xe2\\x82\xc3\xa9"},
        {"\xc0\x80", "\\xc0\\x80"},           // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},   // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\"q\" \\x41", "\"q\" \\x41"},         // quotes and backslashes as they are
    };
    for (const auto &c : cases) {
        char out[128];
        EXPECT_EQ(escape(out, sizeof out, c.text, kInMessage), c.shown.size());
        EXPECT_EQ(std::string_view(out), c.shown) << testing::PrintToString(std::string(c.text));
    }
}

// However small the buffer, a message stops at a whole piece: never
// inside a character, nor inside a C1 control's escape.
TEST(Escape, AMessageStopsAtAWholeCharacter)
{
    const std::vector<std::string> pieces{"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                          "\\xc2\\x9b", "\\xff", "z"};
    const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc2\x9b\xffz";
    for (size_t size = 1; size <= 40; ++size) {
        std::string expected;
        for (const std::string &piece : pieces) {
            if (expected.size() + piece.size() >= size)
                break;
            expected += piece;
        }
        std::vector<char> out(size + 1, '#');
        escape(out.data(), size, text, kInMessage);
        EXPECT_EQ(std::string(out.data()), expected) << size;
        EXPECT_EQ(out[size], '#') << size;
    }
    // A part shown ends before a character it would cut.
    char out[32];
    escape(out, sizeof out, "ab\xe2\x82\xac", Escaping{false, false, false, 4});
    EXPECT_STREQ(out, "ab...");
}

}
