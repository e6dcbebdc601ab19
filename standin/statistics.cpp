/*
 * Takes in values one at a time through addValue and answers for their mean, spread and
 * percentiles. The first kExactValues values are kept as they are, and every value also counts in
 * a log-linear histogram. settle sorts the kept values, so it comes after the last addValue. Ranks
 * are then read from them, or from the histogram when there were too many to keep or settle was
 * not called.
 */
#include "statistics.h"

#include <cmath>
#include <cstdlib>

namespace pt::perflib {

int bucketOf(std::uint64_t value)
{
    // Also keeps 0 away from __builtin_clzll, which is undefined for it.
    if (value < kSubBuckets)
        return static_cast<int>(value);
    const int top = 63 - __builtin_clzll(value);   // at least kSubBits
    // For 1000, top is 9 and shift 2; 1000 >> 2 is 250, whose low seven bits are 122, so the
    // bucket is 3 * 128 + 122 = 506, shared by 1000 to 1003.
    const int shift = top - kSubBits;
    const int sub = static_cast<int>((value >> shift) & (kSubBuckets - 1));
    return (shift + 1) * kSubBuckets + sub;
}

std::uint64_t bucketValue(int bucket)
{
    if (bucket < kSubBuckets)
        return static_cast<std::uint64_t>(bucket);
    const int shift = bucket / kSubBuckets - 1;
    const std::uint64_t sub = static_cast<std::uint64_t>(bucket % kSubBuckets);
    const std::uint64_t low = (kSubBuckets + sub) << shift;
    const std::uint64_t width = std::uint64_t{1} << shift;
    return low + (width - 1) / 2;
}

void addValue(Figures &figures, std::uint64_t value)
{
    if (figures.count == 0 || value < figures.min)
        figures.min = value;
    if (figures.count < kExactValues)
        figures.values[figures.count] = value;
    ++figures.count;
    figures.total += value;
    if (value > figures.max)
        figures.max = value;
    const long double x = static_cast<long double>(value);
    // delta is the distance from the old mean, multiplied below by the distance from the new one:
    // after 2, adding 4 gives delta 2, mean 3 and m2 = 2 * 1 = 2.
    const long double delta = x - figures.mean;
    figures.mean += delta / static_cast<long double>(figures.count);
    figures.m2 += delta * (x - figures.mean);
    ++figures.buckets[bucketOf(value)];
}

long double meanOf(const Figures &figures)
{
    if (figures.count == 0)
        return 0;
    // From the exact total: Welford's mean drifts in the last bits.
    return static_cast<long double>(figures.total) / static_cast<long double>(figures.count);
}

long double deviationOf(const Figures &figures)
{
    if (figures.count < 2 || figures.m2 <= 0)
        return 0;
    return sqrtl(figures.m2 / static_cast<long double>(figures.count - 1));
}

namespace {

// The value of rank `rank` (0 is the smallest): exact where the values
// are kept, else as the histogram knows it. The extremes are known
// exactly, and no estimate lies outside them.
std::uint64_t valueAtRank(const Figures &figures, std::uint64_t rank)
{
    if (figures.sorted && figures.count <= kExactValues)
        return figures.values[rank];
    if (rank == 0)
        return figures.min;
    if (rank + 1 >= figures.count)
        return figures.max;
    std::uint64_t seen = 0;
    for (int bucket = 0; bucket < kBuckets; ++bucket) {
        seen += figures.buckets[bucket];
        if (seen > rank) {
            const std::uint64_t value = bucketValue(bucket);
            // A bucket's middle can lie outside the data: the second of three values of 1000 would
            // read as 1001.
            return value < figures.min ? figures.min : value > figures.max ? figures.max : value;
        }
    }
    return figures.max;
}

int compareValues(const void *a, const void *b)
{
    const auto x = *static_cast<const std::uint64_t *>(a);
    const auto y = *static_cast<const std::uint64_t *>(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

}

void settle(Figures &figures)
{
    if (figures.count > kExactValues || figures.sorted)
        return;
    std::qsort(figures.values.data(), figures.count, sizeof figures.values[0], compareValues);
    figures.sorted = true;
}

long double percentileOf(const Figures &figures, double p)
{
    if (figures.count == 0)
        return 0;
    // Four values at p = 50 give position 1.5, halfway between ranks 1 and 2.
    const long double position = static_cast<long double>(figures.count - 1) * p / 100;
    const std::uint64_t below = static_cast<std::uint64_t>(position);
    const long double fraction = position - static_cast<long double>(below);
    const long double low = static_cast<long double>(valueAtRank(figures, below));
    // p = 100 falls on the last rank and returns here, so rank below + 1 is not asked for past the
    // end.
    if (fraction == 0)
        return low;
    const long double high = static_cast<long double>(valueAtRank(figures, below + 1));
    return low + (high - low) * fraction;
}

// Doubled so that a half stays whole: 3 and 4 give 7. With an odd count both indexes are the same.
unsigned __int128 twiceMedianOf(const Figures &figures)
{
    if (figures.count == 0)
        return 0;
    if (figures.sorted)
        return static_cast<unsigned __int128>(figures.values[(figures.count - 1) / 2])
               + figures.values[figures.count / 2];
    return static_cast<unsigned __int128>(roundl(2 * percentileOf(figures, 50)));
}

}
