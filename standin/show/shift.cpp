#include "shift.h"

#include <algorithm>
#include <cmath>

#include "base/block.h"

namespace pt::perflib {
namespace {

// Fewer records than this on either side give no interval.
constexpr std::uint64_t kFewest = 3;
// Up to this many on each side, k comes from U's exact distribution.
constexpr std::uint64_t kExactRank = 20;
constexpr long double kZ = 1.959963984540054L;

// A side as ascending values with weights: the values kept, one each
// (no weights), or the buckets that hold any, each its count at its middle.
struct Side {
    const std::uint64_t *values;
    const std::uint64_t *weights;
    int size;
    std::uint64_t total;
};

// What one pass over the pairs learns of a value t.
struct Pass {
    unsigned __int128 atMost = 0;   // the differences y - x at or below t
    std::uint64_t cells = 0;        // the pairs of values behind them
    __int128 below;                 // the largest of them: none if atMost is 0
    __int128 above;                 // the smallest above t: none if all are at most t
};

// For each y, the x at or above y - t, with one pointer that only moves
// up; the x just below the pointer gives the nearest difference above t,
// the one at it the nearest at or below. `Int` holds every difference
// and every y - t met.
template <typename Int, bool Weighted>
Pass pass(const Side &y, const Side &x, __int128 at)
{
    const Int t = static_cast<Int>(at);
    Int below = static_cast<Int>(y.values[0]) - static_cast<Int>(x.values[x.size - 1]);
    Int above = static_cast<Int>(y.values[y.size - 1]) - static_cast<Int>(x.values[0]);
    unsigned __int128 atMost = 0;
    std::uint64_t cells = 0;
    std::uint64_t passed = 0;
    int i = 0;
    for (int j = 0; j < y.size; ++j) {
        const Int value = static_cast<Int>(y.values[j]);
        const Int bar = value - t;
        for (; i < x.size && static_cast<Int>(x.values[i]) < bar; ++i)
            passed += Weighted ? x.weights[i] : 1;
        if (i < x.size) {
            const std::uint64_t over = x.total - passed;
            atMost += Weighted ? static_cast<unsigned __int128>(y.weights[j]) * over : over;
            cells += static_cast<std::uint64_t>(x.size - i);
            below = std::max(below, static_cast<Int>(value - static_cast<Int>(x.values[i])));
        }
        if (i > 0)
            above = std::min(above, static_cast<Int>(value - static_cast<Int>(x.values[i - 1])));
    }
    return {atMost, cells, below, above};
}

// Below 2^62 each difference and each y - t fits 64 bits.
constexpr std::uint64_t kNarrow = std::uint64_t{1} << 62;

Pass passOf(const Side &y, const Side &x, __int128 t)
{
    const bool narrow = y.values[y.size - 1] < kNarrow && x.values[x.size - 1] < kNarrow;
    if (y.weights != nullptr)
        return narrow ? pass<std::int64_t, true>(y, x, t) : pass<__int128, true>(y, x, t);
    return narrow ? pass<std::int64_t, false>(y, x, t) : pass<__int128, false>(y, x, t);
}

// The differences in [lo, hi], each with the pairs that give it, into
// `out`: the caller knows that there are few.
struct Candidate {
    __int128 value;
    unsigned __int128 pairs;
};

int collect(const Side &y, const Side &x, __int128 lo, __int128 hi, Candidate *out)
{
    int count = 0;
    int from = 0;
    int to = 0;
    for (int j = 0; j < y.size; ++j) {
        const __int128 value = y.values[j];
        for (; from < x.size && x.values[from] < value - hi; ++from) {
        }
        if (to < from)
            to = from;
        for (; to < x.size && x.values[to] <= value - lo; ++to) {
        }
        const std::uint64_t w = y.weights != nullptr ? y.weights[j] : 1;
        for (int i = from; i < to; ++i)
            out[count++] = {value - x.values[i],
                            static_cast<unsigned __int128>(w)
                                * (x.weights != nullptr ? x.weights[i] : 1)};
    }
    std::sort(out, out + count,
              [](const Candidate &a, const Candidate &b) { return a.value < b.value; });
    return count;
}

// Past this few pairs of values left between the ends, they are listed and sorted.
constexpr unsigned kFew = 256;

// D(rank) and, where the rank after it is a larger difference, that too.
struct Found {
    __int128 at;
    __int128 next;
};

// D(rank), the rank-th smallest difference, 1-based: the least t with
// that many differences at or below it. Each guess is where the counts
// so far put the rank, every other one the middle, so that a skewed set
// still halves the range; each lands on the differences nearest it.
Found differenceAt(const Side &y, const Side &x, unsigned __int128 rank, __int128 close)
{
    __int128 lo = static_cast<__int128>(y.values[0]) - x.values[x.size - 1];
    __int128 hi = static_cast<__int128>(y.values[y.size - 1]) - x.values[0];
    const unsigned __int128 pairs = static_cast<unsigned __int128>(y.total) * x.total;
    unsigned __int128 countLo = 0;       // the differences below lo
    unsigned __int128 countHi = pairs;   // those at or below hi
    __int128 next = hi;                  // the smallest difference above hi, once known
    std::uint64_t cellsLo = 0;
    std::uint64_t cellsHi = static_cast<std::uint64_t>(y.size) * static_cast<std::uint64_t>(x.size);
    // Which end the last two passes moved: the same one twice, and the
    // next guess is the middle.
    int lastSide = 0;
    bool bisect = false;
    while (lo < hi) {
        if (hi - lo < close) {
            const __int128 middle = lo + ((hi - lo) >> 1);
            return {middle, middle};
        }
        if (cellsHi - cellsLo <= kFew) {
            Candidate few[kFew] = {};
            const int listed = collect(y, x, lo, hi, few);
            unsigned __int128 seen = countLo;
            int at = 0;
            for (; at < listed && seen + few[at].pairs < rank; ++at)
                seen += few[at].pairs;
            // D(rank + 1) is the same one while its pairs last, else the
            // next listed, else the one above hi.
            const __int128 found = few[at].value;
            if (seen + few[at].pairs > rank)
                return {found, found};
            return {found, at + 1 < listed ? few[at + 1].value : next};
        }
        __int128 t = lo + ((hi - lo) >> 1);
        if (!bisect) {
            const long double share = static_cast<long double>(rank - countLo)
                                      / static_cast<long double>(countHi - countLo);
            const __int128 guess =
                lo + static_cast<__int128>(static_cast<long double>(hi - lo) * share);
            t = guess < lo ? lo : guess >= hi ? hi - 1 : guess;
        }
        const Pass p = passOf(y, x, t);
        const int side = p.atMost >= rank ? 1 : -1;
        if (side > 0) {
            hi = p.below;
            countHi = p.atMost;
            cellsHi = p.cells;
            next = p.above;
        } else {
            lo = p.above;
            countLo = p.atMost;
            cellsLo = p.cells;
        }
        bisect = side == lastSide && !bisect;
        lastSide = side;
    }
    return {lo, countHi > rank ? lo : next};
}

// The largest k >= 1 with P(U <= k - 1) <= 0.025 under U's exact null
// distribution, 0 for none. The counts of U are the coefficients of the
// Gaussian binomial [n+m, n]: built one factor at a time, each step's
// polynomial is again one, and its counts stay whole and below C(40, 20).
unsigned __int128 exactRank(std::uint64_t n, std::uint64_t m)
{
    // A factor's product reaches degree n·m + n before its division.
    constexpr int kTerms = kExactRank * (kExactRank + 1) + 1;
    long long ways[kTerms] = {1};
    int degree = 0;
    for (std::uint64_t i = 1; i <= n; ++i) {
        // Times (1 - q^(m+i)), then over (1 - q^i).
        const int up = static_cast<int>(m + i);
        for (int d = degree + up; d >= up; --d)
            ways[d] -= ways[d - up];
        degree += up;
        for (int d = static_cast<int>(i); d <= degree; ++d)
            ways[d] += ways[d - static_cast<int>(i)];
        degree -= static_cast<int>(i);
    }
    long long total = 0;
    for (int d = 0; d <= degree; ++d)
        total += ways[d];
    // P(U <= k - 1) <= 1/40, in integers.
    unsigned __int128 k = 0;
    long long below = 0;
    for (int d = 0; d <= degree; ++d) {
        below += ways[d];
        if (40 * below > total)
            break;
        k = static_cast<unsigned __int128>(d) + 1;
    }
    return k;
}

}

unsigned __int128 intervalRank(std::uint64_t n, std::uint64_t m)
{
    if (n < kFewest || m < kFewest)
        return 0;
    if (n <= kExactRank && m <= kExactRank)
        return exactRank(n, m);
    const long double nm = static_cast<long double>(n) * static_cast<long double>(m);
    const long double spread = sqrtl(nm * (static_cast<long double>(n) + m + 1) / 12);
    const long double c = floorl(nm / 2 - kZ * spread);
    if (c < 0)
        return 0;
    return static_cast<unsigned __int128>(c) + 1;
}

namespace {

// The buckets that hold any, between the set's extremes, into `values`
// and `weights`.
Side bucketSide(const Figures &f, std::uint64_t *values, std::uint64_t *weights)
{
    Side side{values, weights, 0, f.count};
    for (int bucket = bucketOf(f.min), last = bucketOf(f.max); bucket <= last; ++bucket)
        if (f.buckets[bucket] != 0) {
            values[side.size] = bucketValue(bucket);
            weights[side.size++] = f.buckets[bucket];
        }
    return side;
}

Shift shiftOn(const Side &ys, const Side &xs, bool exact)
{
    // On buckets each difference is already off by up to half the two
    // widths: a search closer than half the narrowest ones adds at most
    // half as much again.
    const __int128 close =
        exact ? 0
              : (__int128{bucketWidth(bucketOf(ys.values[0]))} + bucketWidth(bucketOf(xs.values[0])))
                    / 2;
    Shift s;
    s.known = true;
    s.exact = exact;
    const unsigned __int128 pairs = static_cast<unsigned __int128>(ys.total) * xs.total;
    const unsigned __int128 middle = (pairs + 1) / 2;
    const Found found = differenceAt(ys, xs, middle, close);
    // With an even number, the mean of the two middle ones, halves up: the
    // floor of (a + b + 1) / 2, which the arithmetic shift gives below zero too.
    s.shift = pairs % 2 == 0 ? (found.at + found.next + 1) >> 1 : found.at;
    const unsigned __int128 k = intervalRank(ys.total, xs.total);
    if (k > 0) {
        s.interval = true;
        s.low = differenceAt(ys, xs, k, close).at;
        s.high = differenceAt(ys, xs, pairs + 1 - k, close).at;
    }
    return s;
}

}

Shift shiftOf(const Figures &y, const Figures &x)
{
    if (y.count == 0 || x.count == 0)
        return {};
    if (y.sorted && x.sorted)
        return shiftOn({y.values.data(), nullptr, static_cast<int>(y.count), y.count},
                       {x.values.data(), nullptr, static_cast<int>(x.count), x.count}, true);
    // A bucket's value and weight for each side's buckets that hold any.
    const size_t bytes = 4 * kBuckets * sizeof(std::uint64_t);
    Block held;
    if (allocateErrno(held, bytes) != 0)
        return {};
    std::uint64_t *const scratch = held.as<std::uint64_t>();
    const Side ys = bucketSide(y, scratch, scratch + kBuckets);
    const Side xs = bucketSide(x, scratch + 2 * kBuckets, scratch + 3 * kBuckets);
    return shiftOn(ys, xs, false);
}

}
