/*
 * Holds the field parsers and number formatters to exact results at the edges of their ranges: the
 * last value that fits 64 bits and the first that does not, the two sides of a rounding step, a
 * full buffer. Each test walks a table of inputs with the expected text or value beside them, so a
 * new edge case is one more row. Failure messages carry the row's input or text, since the loops
 * share one assertion line. The tests share no state and can run in any order.
 */
#include "text.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace {

using pt::perflib::formatNanoseconds;
using pt::perflib::parseDecimal;
using pt::perflib::parseHex;
using pt::perflib::splitFields;

// A line is exactly three fields with one space between each; anything
// else a writer never writes is damaged.
TEST(SplitFields, TakesOnlyTheShapeWritersWrite)
{
    // The row with a NUL gives its length, because a string_view made from a plain literal would
    // end at the NUL and never carry it to the parser.
    const struct {
        std::string_view line;
        const char *fields;   // joined by '|'; empty for a damaged line
    } cases[] = {
        {"trace5 2000000 1", "trace5|2000000|1"},
        {"a b c", "a|b|c"},
        {"trace5 2000000 1  junk", ""},   // a doubled space, then more
        {"trace5 2000000 1 junk", ""},    // a fourth field
        {"trace5 2000000 1 ", ""},        // a trailing space
        {" trace5 2000000 1", ""},        // a leading space
        {"trace5  2000000 1", ""},        // a doubled space inside
        {"trace5\t2000000 1", ""},        // a tab is no separator
        {"trace5 2000000\t1", ""},
        {"trace5 2000000 1\r", ""},       // nor part of a field
        {"trace5 2000000", ""},           // too few
        {"trace5", ""},
        {"", ""},
        {" ", ""},
        {"  ", ""},
        {std::string_view("a b\0c", 5), ""},
    };
    for (const auto &c : cases) {
        // The array's size is the field count asked for: three here, so two or four fields must
        // fail.
        std::string_view f[3];
        const bool whole = splitFields(c.line, f);
        // Three accepted fields join to at least "||", even if all were empty, so a line wrongly
        // accepted can never pass for a damaged one, whose text is "".
        const std::string got = whole ? std::string(f[0]) + '|' + std::string(f[1]) + '|'
                                            + std::string(f[2])
                                      : "";
        EXPECT_EQ(got, c.fields) << '"' << std::string(c.line) << '"';
    }
}

TEST(ParseNumbers, TakeWholeFieldsThatFit64Bits)
{
    // 18446744073709551616 and 99999999999999999999 have as many digits as the largest value, so a
    // check of length alone would let them through. In hexadecimal, 16 digits always fit and the
    // 17-digit row is 2^64.
    const struct {
        std::string_view text;
        bool hex;
        bool ok;
        std::uint64_t value;
    } cases[] = {
        {"0", false, true, 0},
        {"18446744073709551615", false, true, UINT64_MAX},
        {"18446744073709551616", false, false, 0},
        {"99999999999999999999", false, false, 0},
        {"000000000000000000001", false, false, 0},   // longer than any value
        {"-1", false, false, 0},
        {"+1", false, false, 0},
        {"12abc", false, false, 0},
        {"1a", false, false, 0},
        {"", false, false, 0},
        {"ffffffffffffffff", true, true, UINT64_MAX},
        {"10000000000000000", true, false, 0},
        {"7f1a", true, true, 0x7f1a},
        {"7F1A", true, false, 0},   // written in lower case
        {"0x10", true, false, 0},
        {"g", true, false, 0},
    };
    for (const auto &c : cases) {
        // 42 is no row's expected value, so it shows both whether a success wrote the result and
        // whether a failure left it alone: "12abc" must not leave 12 behind.
        std::uint64_t value = 42;
        EXPECT_EQ(c.hex ? parseHex(c.text, value) : parseDecimal(c.text, value), c.ok)
            << std::string(c.text);
        EXPECT_EQ(value, c.ok ? c.value : 42) << std::string(c.text);
    }
}

TEST(FormatMs, RoundsToTheNearestMicrosecond)
{
    // Halves go up: 1234567 ns is 1234.567 microseconds, so 1235, printed as 1.235. The UINT64_MAX
    // row would wrap if the half were added in 64 bits.
    const struct {
        std::uint64_t ns;
        const char *text;
    } cases[] = {
        {0, "0.000"},
        {499, "0.000"},
        {500, "0.001"},
        {1234567, "1.235"},
        {4078189, "4.078"},        // 12234567 / 3
        {12234567, "12.235"},
        {9000000, "9.000"},
        {999999499, "999.999"},
        {999999500, "1000.000"},   // the carry reaches the whole milliseconds
        {UINT64_MAX, "18446744073709.552"},
    };
    for (const auto &c : cases) {
        char out[32];
        // A count of 1 leaves the value undivided, so these rows test rounding and carry alone.
        formatNanoseconds(out, sizeof out, c.ns, 1, pt::perflib::Unit::ms);
        EXPECT_STREQ(out, c.text) << c.ns;
    }
}

TEST(FormatTime, IsoUtcWithMilliseconds)
{
    // Rounding 951782400999999999 would move it to the next second; cutting keeps .999. The two
    // rows for 2100 are one second apart and step from 28 February to 1 March.
    const struct {
        std::uint64_t ns;
        const char *text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400999999999, "2000-02-29T00:00:00.999Z"},   // milliseconds cut, not rounded
        {1798613509591420811, "2026-12-30T06:51:49.591Z"},
        {1735689599999000000, "2024-12-31T23:59:59.999Z"},
        {4107542399000000000, "2100-02-28T23:59:59.000Z"},   // no leap day in 2100
        {4107542400000000000, "2100-03-01T00:00:00.000Z"},
        {UINT64_MAX, "2554-07-21T23:34:33.709Z"},
    };
    for (const auto &c : cases) {
        char out[40];
        pt::perflib::formatTime(out, sizeof out, c.ns);
        EXPECT_STREQ(out, c.text) << c.ns;
    }
}

// Sums of many records pass 64 bits; digits must come out exact.
TEST(AppendNumbers, ExactPast64BitsAndStopAtTheEnd)
{
    // The cast comes before the shift, as shifting a 64-bit value by 64 is undefined. Cut to 64
    // bits, this value would print as 5.
    const unsigned __int128 past = (static_cast<unsigned __int128>(1) << 64) + 5;
    const struct {
        unsigned __int128 value;
        const char *decimal;
        const char *seconds;
    } cases[] = {
        {0, "0", "0.000000000"},
        {7, "7", "0.000000007"},
        {999999999, "999999999", "0.999999999"},
        {1000000000, "1000000000", "1.000000000"},
        {1234567890123, "1234567890123", "1234.567890123"},
        {UINT64_MAX, "18446744073709551615", "18446744073.709551615"},
        {past, "18446744073709551621", "18446744073.709551621"},
        {~static_cast<unsigned __int128>(0), "340282366920938463463374607431768211455",
         "340282366920938463463374607431.768211455"},
    };
    for (const auto &c : cases) {
        // The longest text is 39 digits and a point, 40 characters, so no row here reaches the
        // buffer's end.
        char buffer[64];
        pt::perflib::Text decimal{buffer, sizeof buffer};
        pt::perflib::appendDecimal(decimal, c.value);
        EXPECT_EQ(std::string(decimal.data, decimal.used), c.decimal);
        char other[64];
        pt::perflib::Text seconds{other, sizeof other};
        pt::perflib::appendSeconds(seconds, c.value);
        EXPECT_EQ(std::string(seconds.data, seconds.used), c.seconds) << c.decimal;
    }
    // Three characters fill the four bytes without setting full; the flag means that something was
    // dropped, and used then stays at 3.
    char small[4];
    pt::perflib::Text text{small, sizeof small};
    pt::perflib::appendText(text, "abc");
    EXPECT_FALSE(text.full);
    pt::perflib::appendText(text, "d");
    EXPECT_TRUE(text.full) << "one byte stays free, as append leaves it";
    EXPECT_EQ(text.used, 3u);
}

}
