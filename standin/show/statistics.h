// Figures of a set of durations in nanoseconds, in fixed memory: count,
// total, min, max and the sum of squares exactly, the standard deviation
// from them to long double precision, percentiles exactly for
// small sets and from a log-linear histogram beyond. Integer sums make a
// value cheap to add and let figures of parts be merged without loss.
#pragma once

#include <array>
#include <cstdint>

namespace pt::perflib {

// 128 buckets for each power of two: a value is known to within 1/256 of
// itself (0.4%); values below 256 are exact.
inline constexpr int kSubBits = 7;
inline constexpr int kSubBuckets = 1 << kSubBits;
inline constexpr int kBuckets = (64 - kSubBits + 1) * kSubBuckets;

// Sets up to this size keep their values, for exact percentiles.
inline constexpr int kExactValues = 1024;

// All zero is empty, so that many can come from calloc.
struct Figures {
    std::uint64_t count = 0;
    unsigned __int128 total = 0;
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    unsigned __int128 squares = 0;   // the sum of the squares: the low 128 of 192 bits
    std::uint64_t squaresHigh = 0;
    std::array<std::uint64_t, kBuckets> buckets{};
    std::array<std::uint64_t, kExactValues> values{};   // the first values, as they came
    bool sorted = false;
};

int bucketOf(std::uint64_t value);

// The value a bucket stands for: the middle of the values it holds.
std::uint64_t bucketValue(int bucket);

// How many values a bucket holds: 1 where buckets are exact.
std::uint64_t bucketWidth(int bucket);

void addValue(Figures &figures, std::uint64_t value);

// Adds the values of `part` to `figures`, as if each had been added
// there: the figures come out the same however the values were split.
void mergeFigures(Figures &figures, const Figures &part);

// The sample standard deviation; 0 for fewer than two values.
long double deviationOf(const Figures &figures);

// Once all values are in: sorts the values kept, so that percentileOf is
// exact.
void settle(Figures &figures);

// The p-th percentile (a whole percent, 0 to 100) in hundredths of a
// nanosecond, interpolated between the two nearest ranks as most
// statistics tools do: exact for a settled set of up to kExactValues,
// else within 0.4%.
unsigned __int128 percentileHundredths(const Figures &figures, int percent);

// The same in nanoseconds, for a picture.
long double percentileOf(const Figures &figures, int percent);

// Twice the median, a whole number of nanoseconds: exact for a settled
// set, else from the histogram as percentileOf gives it.
unsigned __int128 twiceMedianOf(const Figures &figures);

}
