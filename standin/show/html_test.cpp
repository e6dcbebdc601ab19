#include "html.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pt::perflib;

std::string escaped(std::string_view text)
{
    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    printHtmlText(out, text);
    std::fclose(out);
    std::string result(data, size);
    std::free(data);
    return result;
}

// Markup and quotes as references; what HTML's parser would refuse, or
// a reader could not tell apart, spelled out byte by byte.
TEST(Html, TextIsEscaped)
{
    const struct {
        std::string_view text;
        const char *shown;
    } cases[] = {
        {"plain trace5 (parse)", "plain trace5 (parse)"},
        {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;"},
        {std::string_view("a\0b\tc\nd\x7f", 8), "a\\x00b\\x09c\\x0ad\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xff\xfe", "\\xff\\xfe"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},             // a sequence cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                     // overlong
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},            // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},   // past U+10FFFF
        {"\xc2\x85", "\\xc2\\x85"},                     // a C1 control
        {"\xef\xbf\xbe \xef\xb7\x90", "\\xef\\xbf\\xbe \\xef\\xb7\\x90"},   // noncharacters
        // The noncharacters' edges: U+FDCF and U+FDF0 and U+FFFD are
        // characters, U+FDEF, U+FFFF and U+1FFFF are not.
        {"\xef\xb7\x8f \xef\xb7\xb0 \xef\xbf\xbd", "\xef\xb7\x8f \xef\xb7\xb0 \xef\xbf\xbd"},
        {"\xef\xb7\xaf \xef\xbf\xbf \xf0\x9f\xbf\xbf",
         "\\xef\\xb7\\xaf \\xef\\xbf\\xbf \\xf0\\x9f\\xbf\\xbf"},
        {"\xe2\x82\xac\x80", "\xe2\x82\xac\\x80"},      // a stray continuation byte
    };
    for (const auto &c : cases)
        EXPECT_EQ(escaped(c.text), c.shown) << c.text;
}

}
