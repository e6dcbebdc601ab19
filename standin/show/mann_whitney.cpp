#include "mann_whitney.h"

#include <cmath>

namespace pt::perflib {
namespace {

// Rank sums grow with n², the tie term with t³: kept as twice the sum of
// ranks, so that the halves of tied ranks stay integers.
struct Ranks {
    unsigned __int128 seen = 0;
    unsigned __int128 twiceRankSumX = 0;
    long double tieTerm = 0;

    // A group of equal values, `inX` of them from the first set, `inY`
    // from the second: each has the mean of the ranks the group spans.
    void add(std::uint64_t inX, std::uint64_t inY)
    {
        const unsigned __int128 tied = static_cast<unsigned __int128>(inX) + inY;
        twiceRankSumX += static_cast<unsigned __int128>(inX) * (2 * seen + tied + 1);
        seen += tied;
        const long double t = static_cast<long double>(tied);
        tieTerm += t * t * t - t;
    }
};

void rankValues(const Figures &x, const Figures &y, Ranks &ranks)
{
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    while (i < x.count || j < y.count) {
        const std::uint64_t value = j == y.count || (i < x.count && x.values[i] < y.values[j])
                                        ? x.values[i]
                                        : y.values[j];
        std::uint64_t inX = 0;
        std::uint64_t inY = 0;
        for (; i < x.count && x.values[i] == value; ++i)
            ++inX;
        for (; j < y.count && y.values[j] == value; ++j)
            ++inY;
        ranks.add(inX, inY);
    }
}

// Only the buckets between the two sets' extremes can hold any.
void rankBuckets(const Figures &x, const Figures &y, Ranks &ranks)
{
    const int first = bucketOf(x.min < y.min ? x.min : y.min);
    const int last = bucketOf(x.max > y.max ? x.max : y.max);
    for (int bucket = first; bucket <= last; ++bucket)
        if (x.buckets[bucket] != 0 || y.buckets[bucket] != 0)
            ranks.add(x.buckets[bucket], y.buckets[bucket]);
}

}

UTest uTest(const Figures &x, const Figures &y)
{
    UTest test;
    if (x.count == 0 || y.count == 0)
        return test;
    Ranks ranks;
    if (x.sorted && y.sorted)
        rankValues(x, y, ranks);
    else
        rankBuckets(x, y, ranks);

    const long double n1 = static_cast<long double>(x.count);
    const long double n2 = static_cast<long double>(y.count);
    const unsigned __int128 twiceLeast = static_cast<unsigned __int128>(x.count) * (x.count + 1);
    test.u = static_cast<long double>(ranks.twiceRankSumX - twiceLeast) / 2;
    test.half = n1 * n2 / 2;

    const long double n = n1 + n2;
    const long double variance = n1 * n2 / 12 * ((n + 1) - ranks.tieTerm / (n * (n - 1)));
    const long double larger = test.u > test.half ? test.u : n1 * n2 - test.u;
    const long double numerator = larger - test.half - 0.5L;
    // All values tied: no spread, U is its mean, nothing is proven.
    if (!(variance > 0))
        return test;
    const long double p = erfcl(numerator / sqrtl(variance) / sqrtl(2));
    test.p = p > 1 ? 1 : p < 0 ? 0 : p;
    return test;
}

}
