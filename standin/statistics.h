// Figures of a set of durations in nanoseconds, in fixed memory: count,
// total, min and max exactly, mean and standard deviation to long double
// precision, percentiles from a log-linear histogram.
#pragma once

#include <array>
#include <cstdint>

namespace pt::perflib {

// 128 buckets for each power of two: a value is known to within 1/256 of
// itself (0.4%); values below 256 are exact.
inline constexpr int kSubBits = 7;
inline constexpr int kSubBuckets = 1 << kSubBits;
inline constexpr int kBuckets = (64 - kSubBits + 1) * kSubBuckets;

struct Figures {
    std::uint64_t count = 0;
    unsigned __int128 total = 0;
    std::uint64_t min = UINT64_MAX;
    std::uint64_t max = 0;
    long double mean = 0;   // Welford's running mean and sum of squared deviations
    long double m2 = 0;
    std::array<std::uint64_t, kBuckets> buckets{};
};

int bucketOf(std::uint64_t value);

// The value a bucket stands for: the middle of the values it holds.
std::uint64_t bucketValue(int bucket);

void addValue(Figures &figures, std::uint64_t value);

long double meanOf(const Figures &figures);

// The sample standard deviation; 0 for fewer than two values.
long double deviationOf(const Figures &figures);

// The p-th percentile (0 to 100), interpolated between the two nearest
// ranks as most statistics tools do; within 0.4% of the exact figure.
long double percentileOf(const Figures &figures, double p);

}
