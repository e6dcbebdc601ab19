/*
 * Checks the argument conversion against a table of texts and expected values, from plain numbers
 * and trailing junk to values just past either 32-bit limit.
 */
#include "argument.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char *text;
    std::int32_t value;
};

constexpr Case kCases[] = {
    {"5", 5},
    {"128", 128},
    {"007", 7},
    {"12abc", 12},
    {"1e3", 1},
    {" \t\n\v\f\r+7", 7},
    {"-5", -5},
    {"-0", 0},
    {"", 0},
    {"abc", 0},
    {"0x10", 0},
    {"+-5", 0},
    {"- 5", 0},
    {"\xc2\xa0" "5", 0},  // no-break space is not white space here
    {"2147483647", INT32_MAX},
    {"2147483648", INT32_MAX},
    {"4294967301", INT32_MAX},  // wraps to 5 if merely cast
    {"4294967424", INT32_MAX},  // wraps to 128
    {"99999999999999999999999", INT32_MAX},
    {"-2147483648", INT32_MIN},
    {"-2147483649", INT32_MIN},
    {"-4294967295", INT32_MIN},  // wraps to 1
    {"-99999999999", INT32_MIN},
    {"-99999999999999999999999", INT32_MIN},
};

TEST(ArgumentValue, ConvertsLikeStrtolClampedTo32Bits)
{
    // EXPECT_EQ, unlike ASSERT_EQ, lets the remaining rows run after a mismatch; the quoted text
    // tells which row failed.
    for (const Case &c : kCases)
        EXPECT_EQ(pt::argumentValue(c.text), c.value) << '"' << c.text << '"';
}

}
