/*
 * Holds the figures to results found another way: fixed sets with known answers, random sets
 * sorted and interpolated here, and buckets probed around the powers of two. figuresOf feeds a set
 * through addValue and settles it or not, which chooses between the kept values and the histogram;
 * the tolerances follow that choice. The last test also splits its sets and merges them again.
 * Figures live on the heap, since the bucket counters alone take 7424 * 8 bytes, or 58 KiB.
 */
#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace pt::perflib;

// The exact p-th percentile by linear interpolation between closest ranks.
double exactPercentile(std::vector<std::uint64_t> values, double p)
{
    std::sort(values.begin(), values.end());
    // The set must not be empty, or the unsigned size() - 1 would wrap. Three values at p 99 give
    // position 1.98, which is 98 hundredths of the way from values[1] to values[2].
    const double position = (values.size() - 1) * p / 100;
    const size_t below = static_cast<size_t>(position);
    // At p 100, or with a single value, there is no next rank to read.
    if (below + 1 >= values.size())
        return static_cast<double>(values[below]);
    return values[below] + (static_cast<double>(values[below + 1]) - values[below])
                               * (position - below);
}

// Settled, percentiles come from the values kept where there are few;
// unsettled, always from the histogram.
std::unique_ptr<Figures> figuresOf(const std::vector<std::uint64_t> &values, bool settled)
{
    auto figures = std::make_unique<Figures>();
    for (std::uint64_t value : values)
        addValue(*figures, value);
    if (settled)
        settle(*figures);
    return figures;
}

// Exact where the values were kept, else within 1%.
double allowed(const Figures &f, double exact)
{
    // f.sorted decides, not what the caller asked for, because settle leaves a set above
    // kExactValues unsorted. For an exact 2000000 the histogram may be off by 20000.
    return f.sorted ? 1e-6 : exact * 0.01;
}

// A set with its figures worked out beforehand. The deviation is the sample one, divided by n - 1,
// and the percentiles are interpolated between ranks.
struct Known {
    const char *what;
    std::vector<std::uint64_t> values;   // nanoseconds
    std::uint64_t total, min, max;
    double mean, deviation, median, p95, p99;
};

TEST(Statistics, FiguresOfKnownSets)
{
    std::vector<std::uint64_t> hundred;
    // With 100 values p95 falls at position 94.05, between 95 ms and 96 ms, hence the 95050000
    // expected below.
    for (std::uint64_t ms = 1; ms <= 100; ++ms)
        hundred.push_back(ms * 1000000);
    const std::vector<Known> cases{
        {"uneven", {1234567, 2000000, 9000000}, 12234567, 1234567, 9000000, 4078189,
         4279560.673616, 2000000, 8300000, 8860000},
        {"one value", {5000000}, 5000000, 5000000, 5000000, 5000000, 0, 5000000, 5000000,
         5000000},
        {"many equal values", std::vector<std::uint64_t>(1000, 3333333), 3333333000, 3333333,
         3333333, 3333333, 0, 3333333, 3333333, 3333333},
        {"1 to 100 ms", hundred, 5050000000, 1000000, 100000000, 50500000, 29011491.975882,
         50500000, 95050000, 99010000},
    };
    for (const Known &c : cases)
    for (bool settled : {true, false}) {
        const auto f = figuresOf(c.values, settled);
        EXPECT_EQ(f->count, c.values.size()) << c.what;
        // The narrowing loses nothing, as the largest total here is 5050000000.
        EXPECT_EQ(static_cast<std::uint64_t>(f->total), c.total) << c.what;
        EXPECT_EQ(f->min, c.min) << c.what;
        EXPECT_EQ(f->max, c.max) << c.what;
        EXPECT_NEAR(static_cast<double>(f->total) / static_cast<double>(f->count), c.mean, 1) << c.what;
        EXPECT_NEAR(static_cast<double>(deviationOf(*f)), c.deviation, 1e-3) << c.what;
        // Holds only because no set here has more than kExactValues values; a larger one would
        // stay unsorted even when settled.
        EXPECT_EQ(f->sorted, settled) << c.what;
        EXPECT_NEAR(static_cast<double>(percentileOf(*f, 50)), c.median, allowed(*f, c.median))
            << c.what << (settled ? ", exact" : ", from the histogram");
        EXPECT_NEAR(static_cast<double>(percentileOf(*f, 95)), c.p95, allowed(*f, c.p95))
            << c.what << (settled ? ", exact" : ", from the histogram");
        EXPECT_NEAR(static_cast<double>(percentileOf(*f, 99)), c.p99, allowed(*f, c.p99))
            << c.what << (settled ? ", exact" : ", from the histogram");
    }
}

TEST(Statistics, EqualValuesHaveNoSpreadAndExactPercentiles)
{
    // Ten million equal values: no rounding may creep into the spread.
    auto owned = std::make_unique<Figures>();
    Figures &f = *owned;
    for (int i = 0; i < 10000000; ++i)
        addValue(f, 987654321);
    // Has no effect on a set this large, so the percentiles below come from the histogram.
    settle(f);
    // n Σx² and (Σx)² are the same integer here, so their difference is zero before anything is
    // rounded, and an exact comparison is right.
    EXPECT_EQ(deviationOf(f), 0);
    EXPECT_EQ(static_cast<long double>(f.total) / f.count, 987654321);
    // The bucket's middle is 987758591; the result is exact only because min and max are both
    // 987654321 and the estimate is clamped between them.
    for (double p : {50.0, 95.0, 99.0})
        EXPECT_EQ(percentileOf(f, p), 987654321) << p;
}

TEST(Statistics, PercentilesStayWithinOnePercentOverWideSpreads)
{
    // The fixed seed makes the draws repeat from run to run, so a failure can be reproduced.
    std::mt19937_64 random(7);
    struct Spread {
        const char *what;
        std::function<std::uint64_t()> draw;
    };
    std::lognormal_distribution<double> lognormal(std::log(2e6), 2.0);
    std::uniform_int_distribution<std::uint64_t> wide(1, std::uint64_t{1} << 62);
    // Crosses 256, where buckets begin to hold more than one value.
    std::uniform_int_distribution<std::uint64_t> small(0, 300);
    const std::vector<Spread> spreads{
        {"lognormal around 2 ms", [&] { return static_cast<std::uint64_t>(lognormal(random)); }},
        {"uniform up to 2^62 ns", [&] { return wide(random); }},
        {"small exact values", [&] { return small(random); }},
    };
    // Sizes 1024 and 1025 lie either side of kExactValues: the first can still be settled, the
    // second cannot.
    for (const Spread &s : spreads)
        for (size_t n : {2u, 3u, 10u, 101u, 1024u, 1025u, 5000u}) {
            std::vector<std::uint64_t> values(n);
            std::generate(values.begin(), values.end(), s.draw);
            for (bool settled : {true, false}) {
                const auto f = figuresOf(values, settled);
                EXPECT_EQ(f->sorted, settled && n <= kExactValues);
                // Whole percents only: percentileOf takes an int, so a fraction would be cut off.
                for (double p : {50.0, 95.0, 99.0}) {
                    const double exact = exactPercentile(values, p);
                    EXPECT_NEAR(static_cast<double>(percentileOf(*f, p)), exact,
                                f->sorted ? exact * 1e-12 : exact * 0.01 + 0.5)
                        << s.what << ", " << n << " values, p" << p;
                }
            }
        }
}

TEST(Statistics, BucketsCoverEveryValueWithinTheirBound)
{
    // At 128 bucketIndex leaves its direct branch, and at 256 buckets grow to two values; both
    // edges are probed from either side.
    std::vector<std::uint64_t> probes{0, 1, 127, 128, 255, 256, 257, 511, 512, 1000, 999999,
                                      UINT64_MAX / 2, UINT64_MAX - 1, UINT64_MAX};
    for (int bit = 8; bit < 64; ++bit) {
        const std::uint64_t power = std::uint64_t{1} << bit;
        probes.insert(probes.end(), {power - 1, power, power + 1});
    }
    int previous = -1;
    // The order check below compares each probe with the one before, so they must ascend. Repeated
    // probes share a bucket, which is why equal indices pass.
    std::sort(probes.begin(), probes.end());
    for (std::uint64_t v : probes) {
        const int bucket = bucketOf(v);
        ASSERT_GE(bucket, 0) << v;
        ASSERT_LT(bucket, kBuckets) << v;
        EXPECT_GE(bucket, previous) << "buckets keep the values' order: " << v;
        previous = bucket;
        const double error = std::fabs(static_cast<double>(bucketValue(bucket)) - v);
        // Half a bucket's width is at most 1/256 of its lowest value. The bound is tight: 257
        // shares a bucket with 256, which stands for both, so the error is 1 against 1.004
        // allowed.
        EXPECT_LE(error, v / 256.0) << v;
        if (v < 256) {
            EXPECT_EQ(bucketValue(bucket), v);
        }
    }
}

// Beyond the values kept, a percentile is within 0.4% (1/256 and a
// little) of the exact one: checked at values at the top and the bottom of
// their buckets, where a bucket's middle is furthest off, with the
// extremes elsewhere so that no clamp to min or max hides the error.
TEST(Statistics, HistogramPercentilesStayWithinTheirBound)
{
    for (int bit : {8, 12, 20, 30, 40, 50, 62})
        for (bool top : {true, false}) {
            // For bit 12 the width is 32, so the bucket runs from 4096 to 4127 and stands for
            // 4111: 16 off at the top, 15 at the bottom, with about 16.5 allowed.
            const std::uint64_t width = std::uint64_t{1} << (bit - kSubBits);
            const std::uint64_t low = std::uint64_t{1} << bit;   // a bucket's lowest value
            const std::uint64_t value = top ? low + width - 1 : low;
            std::vector<std::uint64_t> values(3000, value);
            // The two outliers take only the first and last ranks. The percentiles asked for fall
            // between ranks 749 and 2970, well inside the equal values.
            values.front() = 1;
            values.back() = UINT64_MAX;
            const auto f = figuresOf(values, true);
            ASSERT_FALSE(f->sorted);
            for (double p : {25.0, 50.0, 95.0, 99.0}) {
                const double shown = static_cast<double>(percentileOf(*f, p));
                EXPECT_LE(std::fabs(shown - static_cast<double>(value)), value * 0.004)
                    << "2^" << bit << (top ? " top" : " bottom") << ", p" << p;
            }
        }
}

// The median doubled is exact for the values kept, even past 2^63, and
// follows the histogram beyond.
TEST(Statistics, TwiceTheMedian)
{
    // Held in 128 bits so that 2 * big does not wrap in the expected results.
    const unsigned __int128 big = UINT64_MAX;
    const struct {
        std::vector<std::uint64_t> values;
        unsigned __int128 twice;
    } cases[] = {
        {{7}, 14},
        {{1, 2}, 3},
        {{UINT64_MAX, UINT64_MAX - 1, 3}, 2 * (big - 1)},
        {{UINT64_MAX, UINT64_MAX - 1}, 2 * big - 1},
    };
    for (const auto &c : cases) {
        const auto f = figuresOf(c.values, true);
        EXPECT_TRUE(twiceMedianOf(*f) == c.twice) << c.values.size();
    }
    // More values than are kept, so twiceMedianOf has to go through percentileHundredths.
    std::vector<std::uint64_t> many(2001, 5000000);
    const auto f = figuresOf(many, true);
    EXPECT_NEAR(static_cast<double>(twiceMedianOf(*f)), 1e7, 1e7 * 0.004);
}

// The spread from exact sums: a large mean with a small spread loses
// nothing to cancellation, and a difference whose subtraction borrows
// through a limb, found by search, comes out whole. A set split in two
// and merged gives the very same figures.
TEST(Statistics, TheSpreadIsExactWhateverTheSizeOfTheValues)
{
    // In the last case n Σx² - (Σx)² is 4v² - v² = 3v², and dividing by 4 and by 3 leaves v²/4, so
    // the deviation is v / 2. Three squares of UINT64_MAX come to just under 3 * 2^128, which puts
    // 2 in squaresHigh.
    const struct {
        const char *what;
        std::vector<std::uint64_t> values;
        long double deviation;
    } cases[] = {
        {"a large mean, a spread of one", {1000000000000000000u, 1000000000000000001u}, sqrtl(0.5L)},
        {"the largest values", {UINT64_MAX, UINT64_MAX - 1}, sqrtl(0.5L)},
        {"equal largest values", {UINT64_MAX, UINT64_MAX, UINT64_MAX}, 0},
        {"a borrow through a limb", {0, 0, 0, 10650232656628343401u}, 10650232656628343401.0L / 2},
    };
    for (const auto &c : cases)
        for (size_t split = 0; split <= c.values.size(); ++split) {
            auto whole = std::make_unique<Figures>();
            auto part = std::make_unique<Figures>();
            for (size_t i = 0; i < c.values.size(); ++i)
                addValue(i < split ? *whole : *part, c.values[i]);
            mergeFigures(*whole, *part);
            // Comes after the merge, which clears sorted.
            settle(*whole);
            const std::string what = std::string(c.what) + ", split at " + std::to_string(split);
            // An expected deviation of 0 cannot be a divisor, so it is compared directly; the
            // others are checked as a ratio, which suits any magnitude.
            if (c.deviation == 0)
                EXPECT_EQ(deviationOf(*whole), 0) << what;
            else
                EXPECT_NEAR(static_cast<double>(deviationOf(*whole) / c.deviation), 1, 1e-15) << what;
        }
}

}
