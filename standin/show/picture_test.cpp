#include "picture.h"

#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace pt::perflib;

std::string drawn(const std::vector<Box> &boxes, int width)
{
    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    printPicture(out, boxes.data(), static_cast<int>(boxes.size()), 6, width);
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// A ruler from 100 to 140 ns in 41 columns puts value v at column v - 100.
constexpr Box kRuler{"ruler", 100, 110, 120, 130, 140};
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
    const struct {
        std::vector<Box> boxes;
        int width;
        const char *axis;   // nullptr: no picture, and a line that says so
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
            EXPECT_EQ(text, "\npicture: not shown, needs 48 columns\n") << c.width;
            continue;
        }
        const size_t at = text.rfind('\n', text.size() - 2) + 1;
        const std::string axis = text.substr(at, text.size() - at - 1);
        EXPECT_TRUE(axis.starts_with(std::string(c.axis) + "  ")) << text;
        EXPECT_TRUE(axis.ends_with(" ms")) << text;
        int labels = 0;
        for (size_t i = 8; i < axis.size(); ++i)
            labels += axis[i] != ' ' && axis[i - 1] == ' ';
        EXPECT_GE(labels - 1, 3) << "labels, the unit apart:\n" << text;
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            EXPECT_LE(end - start, static_cast<size_t>(c.width)) << text;
        }
    }
}


// The strip of the box named "a", past the name column.
std::string stripOf(const std::string &text)
{
    const size_t at = text.find("\na       ") + 9;
    return text.substr(at, text.find('\n', at) - at);
}

// Each mark in the column its value rounds to: on the ruler, value v
// lies at column v - 100, so 110.4 is drawn at 10 and 110.6 at 11.
TEST(Picture, EachMarkSitsInTheColumnItsValueRoundsTo)
{
    const struct {
        Box box;
        int low, q1, median, q3, high;   // columns
    } cases[] = {
        {{"a", 100.4L, 110.4L, 120.6L, 129.6L, 139.6L}, 0, 10, 21, 30, 40},
        {{"a", 103.6L, 111.49L, 120.51L, 129.4L, 136.4L}, 4, 11, 21, 29, 36},
        {{"a", 101.6L, 105.4L, 112.6L, 118.4L, 124.6L}, 2, 5, 13, 18, 25},
    };
    for (const auto &c : cases) {
        const std::string strip = stripOf(drawn({kRuler, c.box}, kWidth));
        const std::string what = strip + " for " + std::to_string(static_cast<double>(c.box.q1));
        ASSERT_EQ(strip.size(), static_cast<size_t>(c.high + 1)) << what;
        EXPECT_EQ(strip.find('|'), static_cast<size_t>(c.low)) << what;
        EXPECT_EQ(strip.rfind('|'), static_cast<size_t>(c.high)) << what;
        EXPECT_EQ(strip.find('['), static_cast<size_t>(c.q1)) << what;
        EXPECT_EQ(strip.find('M'), static_cast<size_t>(c.median)) << what;
        EXPECT_EQ(strip.find(']'), static_cast<size_t>(c.q3)) << what;
    }
}

// Equal values everywhere, however large, put M in the middle of an
// axis from 0 to twice their value: at column (columns - 1) / 2, halves up.
TEST(Picture, EqualValuesPutTheMedianInTheMiddle)
{
    for (long double v : {7.0L, 1000000.0L, 18446744073709551615.0L})
        for (int columns : {40, 41, 52, 101}) {
            const Box box{"a", v, v, v, v, v};
            const std::string text = drawn({box, box}, 6 + 2 + columns);
            const std::string strip = stripOf(text);
            EXPECT_EQ(strip, std::string(static_cast<size_t>(columns / 2), ' ') + "M")
                << static_cast<double>(v) << " ns, " << columns << " columns:\n" << text;
        }
}

// The labels of an axis: each the text and the columns it spans.
struct Label {
    std::string text;
    int start, end;
};

std::vector<Label> labelsOf(const std::string &axis)
{
    std::vector<Label> labels;
    for (size_t at = 8; at < axis.size();) {
        if (axis[at] == ' ') {
            ++at;
            continue;
        }
        const size_t end = std::min(axis.find(' ', at), axis.size());
        labels.push_back({axis.substr(at, end - at), static_cast<int>(at - 8), static_cast<int>(end - 8)});
        at = end;
    }
    // The unit belongs to the last label.
    if (labels.size() > 1 && labels.back().text == "ms") {
        labels.pop_back();
        labels.back().end += 3;
    }
    return labels;
}

// Over axes of many spans and widths, linear and log: labels never touch
// (a blank at least between two), a linear axis has at most one label
// for each 8 columns, and each label reads as the value it marks: the
// column of that value lies under the label, and the values increase.
TEST(Picture, LabelsAreApartAndReadAsTheValuesTheyMark)
{
    int pictures = 0;
    for (long double low = 1; low < 1e19L; low = roundl(low * 7.3L))
        for (long double ratio : {1.01L, 1.3L, 2.0L, 3.7L, 10.0L, 99.0L, 101.0L, 1000.0L, 3e5L, 1e9L})
            for (int columns : {40, 47, 52, 64, 79, 100, 153, 250}) {
                // Whole nanoseconds, as records hold them.
                const long double high = roundl(low * ratio);
                if (high >= 1.8446744073709551615e19L || high == roundl(low))
                    continue;
                const std::string text = drawn({{"a", low, low, low, high, high}}, 6 + 2 + columns);
                const size_t at = text.rfind('\n', text.size() - 2) + 1;
                const std::string axis = text.substr(at, text.size() - at - 1);
                const bool log = axis.starts_with("log");
                const std::vector<Label> labels = labelsOf(axis);
                const std::string what = axis + "\nfor " + std::to_string(static_cast<double>(low)) + " to "
                                         + std::to_string(static_cast<double>(high)) + " ns";
                ++pictures;
                ASSERT_GE(labels.size(), 3u) << what;
                if (!log) {
                    EXPECT_LE(labels.size() * 8, static_cast<size_t>(columns)) << what;
                }
                long double previous = -1;
                for (size_t i = 0; i < labels.size(); ++i) {
                    if (i > 0) {
                        EXPECT_GT(labels[i].start, labels[i - 1].end) << "labels touch: " << what;
                    }
                    const long double ns = std::stold(labels[i].text) * 1e6L;
                    EXPECT_GT(ns, previous) << what;
                    previous = ns;
                    const long double place = log ? (log10l(ns) - log10l(low)) / (log10l(high) - log10l(low))
                                                  : (ns - low) / (high - low);
                    const long double column = roundl(place * (columns - 1));
                    EXPECT_GE(column, labels[i].start) << labels[i].text << " is not under its label: " << what;
                    EXPECT_LT(column, labels[i].end) << labels[i].text << " is not under its label: " << what;
                }
            }
    EXPECT_GT(pictures, 1000);
}

// A log axis, known by heart: values from 0 (drawn at 1 ns) to 100 ms,
// labels every two powers of ten, thinned to fit.
TEST(Picture, ALogAxisAsItIsDrawn)
{
    const std::vector<Box> boxes{{"sample", 1000, 5000, 20000, 100000, 1000000},
                                 {"trace1", 3e6L, 4e6L, 5e6L, 6e6L, 1e8L},
                                 {"trace2", 0, 0, 1, 2, 30}};
    EXPECT_EQ(drawn(boxes, 72),
              "\n"
              "sample                          |----[====M====]-------|\n"
              "trace1                                                     |[M---------|\n"
              "trace2  M=]---------|\n"
              "log     0.000001     0.0001           0.01             1          100 ms\n");
}

}
