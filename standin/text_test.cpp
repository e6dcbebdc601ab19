/*
 * Checks formatMs on both sides of the half microsecond, where rounding carries, and at
 * UINT64_MAX, where adding 500 before dividing would wrap.
 */
#include "text.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

using pt::perflib::formatMs;

TEST(FormatMs, RoundsToTheNearestMicrosecond)
{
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
        formatMs(out, sizeof out, c.ns);
        // The nanoseconds are printed on failure to tell which case it was.
        EXPECT_STREQ(out, c.text) << c.ns;
    }
}

}
