/*
 * Gathers 64-bit values into running sums, extremes, a histogram and, while the set is small, the
 * values themselves, then reads a deviation and percentiles back out. Values enter through
 * addValue, or a whole part at a time through mergeFigures. settle then sorts the kept values; the
 * rank lookups use those once sorted and otherwise walk the histogram. deviationOf needs neither,
 * as it works from the count and the two sums alone. The state is all in the caller's Figures.
 */
#include "statistics.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pt::perflib {

namespace {

// bucketOf, inlined where every value passes.
[[gnu::always_inline]] inline int bucketIndex(std::uint64_t value)
{
    if (value < kSubBuckets)
        return static_cast<int>(value);
    // Zero has returned above; __builtin_clzll is undefined for it.
    const int top = 63 - __builtin_clzll(value);   // at least kSubBits
    const int shift = top - kSubBits;
    const int sub = static_cast<int>((value >> shift) & (kSubBuckets - 1));
    // For 1000 the top bit is 9, shift 2 and sub 250 - 128 = 122, so the bucket is 3 * 128 + 122 =
    // 506.
    return (shift + 1) * kSubBuckets + sub;
}

}

int bucketOf(std::uint64_t value)
{
    return bucketIndex(value);
}

std::uint64_t bucketValue(int bucket)
{
    if (bucket < kSubBuckets)
        return static_cast<std::uint64_t>(bucket);
    const int shift = bucket / kSubBuckets - 1;
    const std::uint64_t sub = static_cast<std::uint64_t>(bucket % kSubBuckets);
    // Puts back the leading bit that bucketIndex masked off: bucket 506 starts at (128 + 122) << 2
    // = 1000, and stands for 1001 among 1000 to 1003.
    const std::uint64_t low = (kSubBuckets + sub) << shift;
    return low + (bucketWidth(bucket) - 1) / 2;
}

std::uint64_t bucketWidth(int bucket)
{
    return bucket < kSubBuckets ? 1 : std::uint64_t{1} << (bucket / kSubBuckets - 1);
}

void addValue(Figures &figures, std::uint64_t value)
{
    if (figures.count < kExactValues) {
        figures.values[figures.count] = value;
        // An empty set's min is 0, which no value could undercut, so the first value replaces it.
        if (figures.count == 0)
            figures.min = value;
    }
    if (value < figures.min)
        figures.min = value;
    if (value > figures.max)
        figures.max = value;
    ++figures.count;
    figures.total += value;
    const unsigned __int128 square = static_cast<unsigned __int128>(value) * value;
    figures.squares += square;
    // An unsigned sum smaller than what was added has wrapped: that is the carry into the upper 64
    // bits.
    figures.squaresHigh += figures.squares < square;
    ++figures.buckets[bucketIndex(value)];
}

void mergeFigures(Figures &figures, const Figures &part)
{
    if (part.count == 0)
        return;
    // Must run before count grows, since count is where the part's values go. Past kExactValues
    // nothing is copied: settle leaves such a set unsorted, and the histogram answers for it.
    if (figures.count + part.count <= kExactValues)
        std::memcpy(&figures.values[figures.count], part.values.data(),
                    part.count * sizeof part.values[0]);
    if (figures.count == 0 || part.min < figures.min)
        figures.min = part.min;
    if (part.max > figures.max)
        figures.max = part.max;
    figures.count += part.count;
    figures.total += part.total;
    figures.squares += part.squares;
    figures.squaresHigh += part.squaresHigh + (figures.squares < part.squares);
    // Only the buckets in use: the pages of the others stay untouched.
    for (int bucket = 0; bucket < kBuckets; ++bucket)
        if (part.buckets[bucket] != 0)
            figures.buckets[bucket] += part.buckets[bucket];
    // Values appended behind sorted ones break the order, so settle has to run again.
    figures.sorted = false;
}

namespace {

using Limbs = std::uint64_t[4];   // 256 bits, the least significant first

// Long multiplication, one row for each limb of x; xs + ys may be at most 4, the limbs that
// product has.
void multiply(const std::uint64_t *x, int xs, const std::uint64_t *y, int ys, Limbs &product)
{
    for (std::uint64_t &limb : product)
        limb = 0;
    for (int i = 0; i < xs; ++i) {
        unsigned __int128 carry = 0;
        for (int j = 0; j < ys; ++j) {
            // At most (2^64 - 1)^2 + 2 (2^64 - 1): it fits.
            const unsigned __int128 t = static_cast<unsigned __int128>(x[i]) * y[j]
                                        + product[i + j] + carry;
            product[i + j] = static_cast<std::uint64_t>(t);
            carry = t >> 64;
        }
        // No earlier row reached this limb, so the carry is stored, not added.
        product[i + ys] = static_cast<std::uint64_t>(carry);
    }
}

// n times the sum of squared deviations, n Σx² - (Σx)², worked out
// exactly and rounded once: no cancellation can lose digits.
long double scaledSpread(const Figures &f)
{
    const std::uint64_t n[1] = {f.count};
    const std::uint64_t squares[3] = {static_cast<std::uint64_t>(f.squares),
                                      static_cast<std::uint64_t>(f.squares >> 64), f.squaresHigh};
    const std::uint64_t total[2] = {static_cast<std::uint64_t>(f.total),
                                    static_cast<std::uint64_t>(f.total >> 64)};
    Limbs scaled, squared;
    multiply(n, 1, squares, 3, scaled);
    multiply(total, 2, total, 2, squared);
    // Never negative (Cauchy-Schwarz), so the borrow ends at zero.
    long double spread = 0;
    unsigned borrow = 0;
    Limbs difference;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t d = scaled[i] - squared[i] - borrow;
        // Equal limbs still pass on a borrow from below: 5 - 5 - 1 wraps and borrows again.
        borrow = scaled[i] < squared[i] || (scaled[i] == squared[i] && borrow);
        difference[i] = d;
    }
    for (int i = 3; i >= 0; --i)
        spread = spread * 18446744073709551616.0L + static_cast<long double>(difference[i]);
    return spread;
}

}

long double deviationOf(const Figures &figures)
{
    if (figures.count < 2)
        return 0;
    const long double n = static_cast<long double>(figures.count);
    // The spread carries an extra factor n, hence two divisions: 1 and 3 give 2 * 10 - 16 = 4,
    // then 4 / 2 / 1 = 2.
    return sqrtl(scaledSpread(figures) / n / (n - 1));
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
            // If every value is 1002, the bucket's middle is 1001 and the clamp restores 1002.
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

unsigned __int128 percentileHundredths(const Figures &figures, int percent)
{
    if (figures.count == 0)
        return 0;
    // The position (n - 1) p / 100 is a whole hundredth: in integers the
    // interpolation is exact, where a long double loses the last digits
    // of values near 2^64.
    const unsigned __int128 scaled = static_cast<unsigned __int128>(figures.count - 1)
                                     * static_cast<unsigned>(percent);
    const std::uint64_t below = static_cast<std::uint64_t>(scaled / 100);
    const unsigned fraction = static_cast<unsigned>(scaled % 100);
    const unsigned __int128 low = valueAtRank(figures, below);
    if (fraction == 0)
        return low * 100;
    // A fraction above zero means below + 1 is still a valid rank. For 1234567, 2000000 and
    // 9000000 at 95 percent, scaled is 190: rank 1 plus 90 hundredths of 7000000, or 8300000 ns.
    const unsigned __int128 high = valueAtRank(figures, below + 1);
    return low * 100 + (high - low) * fraction;   // ranks are in order: high >= low
}

long double percentileOf(const Figures &figures, int percent)
{
    return static_cast<long double>(percentileHundredths(figures, percent)) / 100;
}

unsigned __int128 twiceMedianOf(const Figures &figures)
{
    if (figures.count == 0)
        return 0;
    // For an odd count both indices are the middle one; for an even count they are the two around
    // it.
    if (figures.sorted)
        return static_cast<unsigned __int128>(figures.values[(figures.count - 1) / 2])
               + figures.values[figures.count / 2];
    // Doubling before the division keeps half a nanosecond: 1.5 is 150 hundredths, and (300 + 50)
    // / 100 gives 3.
    return (2 * percentileHundredths(figures, 50) + 50) / 100;   // halves up
}

}
