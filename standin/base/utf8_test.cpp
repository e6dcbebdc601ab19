// UTF-8's edges, each side of every boundary the standard draws, checked
// against Python's own decoder where one is installed.
#include "utf8.h"

#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "child.h"

namespace {

using pt::perflib::isC1Control;
using pt::perflib::utf8Length;

struct Case {
    std::string_view text;
    size_t length;   // of the sequence at 0
};

const Case kCases[] = {
    {"a", 1},
    {std::string_view("\0", 1), 1},
    {"\x1b", 1},
    {"\x7f", 1},
    {"\xc2\x80", 2},           // U+0080, the first C1 control
    {"\xc2\x9f", 2},           // U+009F, the last
    {"\xc2\xa0", 2},
    {"\xc3\xa9z", 2},          // é, then more
    {"\xdf\xbf", 2},           // U+07FF
    {"\xe0\xa0\x80", 3},       // U+0800
    {"\xe2\x82\xac", 3},       // €
    {"\xed\x9f\xbf", 3},       // U+D7FF, below the surrogates
    {"\xee\x80\x80", 3},       // U+E000, above them
    {"\xef\xbf\xbf", 3},       // U+FFFF
    {"\xf0\x90\x80\x80", 4},   // U+10000
    {"\xf0\x9f\x98\x80", 4},
    {"\xf4\x8f\xbf\xbf", 4},   // U+10FFFF, the last code point
    {"", 0},
    {"\x80", 0},               // a continuation alone
    {"\xbf", 0},
    {"\xc0\x80", 0},           // overlong U+0000
    {"\xc1\xbf", 0},           // overlong U+007F
    {"\xe0\x80\x80", 0},       // overlong
    {"\xe0\x9f\xbf", 0},       // overlong U+07FF
    {"\xf0\x80\x80\x80", 0},   // overlong
    {"\xf0\x8f\xbf\xbf", 0},   // overlong U+FFFF
    {"\xed\xa0\x80", 0},       // U+D800, a surrogate
    {"\xed\xbf\xbf", 0},       // U+DFFF
    {"\xf4\x90\x80\x80", 0},   // U+110000
    {"\xf5\x80\x80\x80", 0},
    {"\xf8\x88\x80\x80\x80", 0},
    {"\xfe", 0},
    {"\xff", 0},
    {"\xc3", 0},               // cut short at the end
    {"\xe2\x82", 0},
    {"\xf0\x9f\x98", 0},
    {"\xc3z", 0},              // a continuation missing
    {"\xe2\x82z", 0},
    {"\xf0\x9f\x98z", 0},
    {"\xe2\xc3\xa9", 0},       // a lead where a continuation belongs
};

TEST(Utf8, LengthOfTheSequenceAtEachEdge)
{
    for (const Case &c : kCases) {
        EXPECT_EQ(utf8Length(c.text, 0), c.length) << testing::PrintToString(std::string(c.text));
        // The same sequence inside other text, with its end where it was.
        const std::string inside = "ab" + std::string(c.text);
        EXPECT_EQ(utf8Length(inside, 2), c.length) << testing::PrintToString(inside);
    }
    EXPECT_EQ(utf8Length("ab", 2), 0u);
    EXPECT_EQ(utf8Length("ab", 3), 0u);
}

// Every sequence of one to four bytes drawn from the bytes that matter
// to a lead or a continuation, against Python's strict decoder.
TEST(Utf8, AgreesWithPythonsDecoder)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "python3 is not installed";
    const unsigned char bytes[] = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0,
                                   0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0,
                                   0xf1, 0xf3, 0xf4, 0xf5, 0xff};
    std::string lengths;
    std::string list;
    for (unsigned char a : bytes) {
        list += std::to_string(a) + ",";
        for (unsigned char b : bytes)
            for (unsigned char c : bytes)
                for (unsigned char d : bytes)
                    lengths += char('0' + utf8Length(std::string{char(a), char(b), char(c), char(d)}, 0));
    }
    // Python, over the same bytes in the same order: the length of the
    // prefix of at most four bytes that decodes as exactly one character.
    const std::string program =
        "import itertools, sys\n"
        "def length(text):\n"
        "    for k in range(1, 5):\n"
        "        try:\n"
        "            if len(text[:k].decode('utf-8')) == 1:\n"
        "                return k\n"
        "        except UnicodeDecodeError:\n"
        "            pass\n"
        "    return 0\n"
        "sys.stdout.write(''.join(str(length(bytes(t))) for t in itertools.product(["
        + list + "], repeat=4)))\n";
    const pt::test::Outcome decoded =
        pt::test::runProgram("/usr/bin/python3", {"python3", "-c", program}, {});
    ASSERT_EQ(decoded.status, 0) << decoded.err;
    ASSERT_EQ(decoded.out.size(), lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        ASSERT_EQ(lengths[i], decoded.out[i]) << "case " << i;
}

TEST(Utf8, C1ControlsAreU0080ToU009F)
{
    const struct {
        std::string_view text;
        bool c1;
    } cases[] = {
        {"\xc2\x80", true}, {"\xc2\x9b", true}, {"\xc2\x9f", true}, {"\xc2\xa0", false},
        {"\xc3\x80", false}, {"\x1b", false}, {"\xe2\x80\x80", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isC1Control(c.text, 0, utf8Length(c.text, 0)), c.c1)
            << testing::PrintToString(std::string(c.text));
}

}
