/*
 * Renders boxes into memory with printPicture and checks the text: one test compares strips of
 * marks, the other the axis line, its labels and the line lengths. Both go through drawn, which
 * fixes the name column at 6 characters, so strips and labels start at index 8 of a line.
 */
#include "picture.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace pt::perflib;

std::string drawn(const std::vector<Box> &boxes, int width)
{
    char *data = nullptr;
    size_t size = 0;
    // fclose brings data and size up to date, so they are read after it; the buffer is then ours
    // to free.
    FILE *out = open_memstream(&data, &size);
    printPicture(out, boxes.data(), static_cast<int>(boxes.size()), 6, width);
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// A ruler from 100 to 140 ns in 41 columns puts value v at column v - 100.
constexpr Box kRuler{"ruler", 100, 110, 120, 130, 140};
// The name column, two spaces, and 41 columns for 100 to 140 inclusive.
constexpr int kWidth = 6 + 2 + 41;

// Where marks share a column the strongest shows: M, then [ and ], then
// |, then = and -.
TEST(Picture, SharedColumnsShowTheStrongestMark)
{
    const struct {
        Box box;
        const char *strip;
    } cases[] = {
        {{"a", 100, 110, 120, 130, 140}, "|---------[=========M=========]---------|"},
        {{"a", 105, 105, 105, 105, 105}, "     M"},
        {{"a", 100, 100, 120, 140, 140}, "[===================M===================]"},
        {{"a", 100, 110, 110, 130, 140}, "|---------M===================]---------|"},
        {{"a", 100, 110, 120, 120, 140}, "|---------[=========M-------------------|"},
        {{"a", 100, 100, 100, 100, 140}, "M---------------------------------------|"},
        {{"a", 101, 102, 103, 103, 103}, " |[M"},
    };
    for (const auto &c : cases) {
        // The ruler keeps the scale at 100 to 140 whatever the box, so a lone value of 105 lands
        // in column 5. It also puts a row, and so a newline, before the line searched for.
        const std::string text = drawn({kRuler, c.box}, kWidth);
        const std::string line = "a       " + std::string(c.strip) + "\n";
        EXPECT_NE(text.find("\n" + line), std::string::npos) << c.strip << " in\n" << text;
    }
}

// The axis: linear up to 100 times the smallest min, logarithmic past
// it, at least three labels, the unit last; no picture with fewer than 40
// columns for it.
TEST(Picture, AxisAndWidth)
{
    // A ratio of exactly 100 stays linear and one nanosecond more turns logarithmic. With a
    // smallest min of 0 the limit is 0 too, so 0 to 1 is already past it.
    const struct {
        std::vector<Box> boxes;
        int width;
        const char *axis;   // nullptr: no picture
    } cases[] = {
        {{{"a", 1000000, 1000000, 1000000, 1000000, 100000000}}, 60, "linear"},
        {{{"a", 1000000, 1000000, 1000000, 1000000, 100000001}}, 60, "log"},
        {{{"a", 0, 0, 0, 0, 0}}, 60, "linear"},
        {{{"a", 0, 1, 1, 1, 1}}, 60, "log"},
        {{{"a", 7, 7, 7, 7, 7}}, 60, "linear"},
        {{{"a", 1, 2, 3, 4, 18446744073709551615.0L}}, 60, "log"},
        {{{"a", 1e18L, 1e18L, 1.1e18L, 1.2e18L, 1.3e18L}}, 48, "linear"},
        {{kRuler}, 6 + 2 + 40, "linear"},
        {{kRuler}, 6 + 2 + 39, nullptr},
        {{kRuler}, 0, nullptr},
    };
    for (const auto &c : cases) {
        const std::string text = drawn(c.boxes, c.width);
        if (c.axis == nullptr) {
            EXPECT_EQ(text, "") << c.width;
            continue;
        }
        // Starting before the final newline finds the one that precedes the last line, the axis.
        const size_t at = text.rfind('\n', text.size() - 2) + 1;
        const std::string axis = text.substr(at, text.size() - at - 1);
        EXPECT_TRUE(axis.starts_with(std::string(c.axis) + "  ")) << text;
        EXPECT_TRUE(axis.ends_with(" ms")) << text;
        int labels = 0;
        // A label starts where a non-space follows a space. The unit counts as one too, so three
        // labels give 4.
        for (size_t i = 8; i < axis.size(); ++i)
            labels += axis[i] != ' ' && axis[i - 1] == ' ';
        EXPECT_GE(labels - 1, 3) << "labels, the unit apart:\n" << text;
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            EXPECT_LE(end - start, static_cast<size_t>(c.width)) << text;
        }
    }
}

}
