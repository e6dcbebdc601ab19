#include "axis.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace pt::perflib {
namespace {

// The label of a tick in ms, with as many decimals as `unitNs` needs;
// from 10^7 ms on, in the form of %g, with as many digits.
void labelTick(Tick &tick, long double unitNs)
{
    const long double ms = tick.ns / 1e6L;
    const long double unitMs = unitNs / 1e6L;
    if (ms >= 1e7L) {
        // A tick is a multiple of its unit: its digits end at the unit's.
        const int digits = static_cast<int>(floorl(log10l(ms) + 1e-9L) - floorl(log10l(unitMs) + 1e-9L)) + 1;
        std::snprintf(tick.label, kLabel, "%.*Lg", digits < 3 ? 3 : digits, ms);
        return;
    }
    if (tick.ns == 0) {
        std::snprintf(tick.label, kLabel, "0");
        return;
    }
    int decimals = unitMs >= 1 ? 0 : static_cast<int>(ceill(-log10l(unitMs) - 1e-9L));
    decimals = decimals > 9 ? 9 : decimals;
    std::snprintf(tick.label, kLabel, "%.*Lf", decimals, ms);
}

// Linear ticks: multiples of `step` within the axis.
int linearTicks(const Axis &axis, long double step, Tick *ticks)
{
    int count = 0;
    for (long double k = ceill(axis.low / step); k * step <= axis.high * (1 + 1e-12L)
                                                 && count < kMostTicks;
         ++k) {
        ticks[count].ns = k * step;
        labelTick(ticks[count++], step);
    }
    return count;
}

// Log ticks: powers of ten, or 1, 2 and 5 of each decade where the
// powers alone are fewer than three.
int logTicks(const Axis &axis, bool fine, Tick *ticks)
{
    int count = 0;
    for (long double e = floorl(axis.low); e <= ceill(axis.high); ++e)
        for (long double m : {1.0L, 2.0L, 5.0L}) {
            if (!fine && m != 1)
                continue;
            const long double ns = m * powl(10, e);
            const long double x = log10l(ns);
            if (x < axis.low - 1e-12L || x > axis.high + 1e-12L || count == kMostTicks)
                continue;
            ticks[count].ns = ns;
            labelTick(ticks[count++], ns);
        }
    return count;
}

// Places each label centred on its tick, within the axis; keeps those
// that stay a blank apart from the one before. The last kept carries the
// unit. Returns how many are kept, compacted to the front.
int placeLabels(const Axis &axis, Tick *ticks, int count)
{
    int kept = 0;
    int end = -1;   // one past the last kept label
    for (int i = 0; i < count; ++i) {
        Tick t = ticks[i];
        t.length = static_cast<int>(std::strlen(t.label));
        const int centred = axis.column(t.ns) - t.length / 2;
        t.start = centred + t.length > axis.columns ? axis.columns - t.length : centred;
        t.start = t.start < 0 ? 0 : t.start;
        if (kept > 0 && t.start <= end)
            continue;
        end = t.start + t.length;
        ticks[kept++] = t;
    }
    if (kept == 0)
        return 0;
    Tick &last = ticks[kept - 1];
    std::strcat(last.label, " ms");   // labels are short of kLabel by far
    last.length += 3;
    if (last.start + last.length > axis.columns)
        last.start = axis.columns - last.length;
    // Moved left for the unit, the last may meet the ones before it.
    while (kept > 1 && ticks[kept - 2].start + ticks[kept - 2].length >= ticks[kept - 1].start) {
        ticks[kept - 2] = ticks[kept - 1];
        --kept;
    }
    return kept;
}

// The first of every `every` ticks, at most `most` of them, whose labels
// then all fit, for the fewest `every`; 0 when there are none.
int thinnedToFit(const Axis &axis, const Tick *all, int count, Tick *ticks, int most)
{
    for (int every = 1; (count + every - 1) / every >= 3; ++every) {
        int n = 0;
        for (int i = 0; i < count; i += every)
            ticks[n++] = all[i];
        if (n <= most && placeLabels(axis, ticks, n) == n)
            return n;
    }
    return 0;
}

// thinnedToFit; else all, the labels that do not fit left out.
int thinned(const Axis &axis, const Tick *all, int count, Tick *ticks)
{
    if (const int n = thinnedToFit(axis, all, count, ticks, kMostTicks); n > 0)
        return n;
    std::memcpy(static_cast<void *>(ticks), all, sizeof(Tick) * static_cast<size_t>(count));
    return placeLabels(axis, ticks, count);
}

}

Axis axisOf(const Box *boxes, int count, int columns)
{
    long double least = boxes[0].min;
    long double most = boxes[0].max;
    for (int i = 1; i < count; ++i) {
        least = fminl(least, boxes[i].min);
        most = fmaxl(most, boxes[i].max);
    }
    Axis axis;
    axis.columns = columns;
    axis.log = most > 100 * least;
    axis.low = axis.at(least);
    axis.high = axis.at(most);
    // One value alone still needs an axis around it.
    if (axis.high <= axis.low) {
        if (axis.log)
            axis.high = axis.low + 1;
        else if (most > 0)
            axis.low = 0, axis.high = 2 * most;
        else
            axis.high = 10;
    }
    return axis;
}

// Log: powers of ten, or 1, 2 and 5 in each decade where the powers are
// fewer than three, thinned to fit. Linear: the finest step of 1, 2 or 5
// times a power of ten that gives three ticks or more, at most one per 8
// columns, with labels that all fit; else the coarsest, with the labels
// that do not fit left out; but where that leaves fewer than three, the
// ticks of the next finer step thinned to fit, if they give more.
int chooseTicks(const Axis &axis, Tick *ticks)
{
    if (axis.log) {
        Tick all[kMostTicks];
        int count = logTicks(axis, false, all);
        if (count < 3)
            count = logTicks(axis, true, all);
        return thinned(axis, all, count, ticks);
    }
    const long double span = axis.high - axis.low;
    long double step = powl(10, ceill(log10l(span)));
    long double coarsest = 0;
    long double crowded = 0;
    int chosen = 0;
    // 10, 5, 2, 1, 0.5 ...
    for (int rung = 0; rung < 12; ++rung, step /= rung % 3 == 2 ? 2.5L : 2) {
        Tick tried[kMostTicks];
        const int count = linearTicks(axis, step, tried);
        if (count < 3)
            continue;
        if (count * 8 > axis.columns || count == kMostTicks) {
            crowded = step;
            break;
        }
        coarsest = coarsest == 0 ? step : coarsest;
        if (placeLabels(axis, tried, count) == count) {
            std::memcpy(static_cast<void *>(ticks), tried, sizeof(Tick) * static_cast<size_t>(count));
            chosen = count;
        }
    }
    if (chosen == 0 && coarsest > 0)
        chosen = placeLabels(axis, ticks, linearTicks(axis, coarsest, ticks));
    if (chosen < 3 && crowded > 0) {
        // 1 to 13 ns in 40 columns: steps of 5 give two ticks, steps of 2
        // six, too many. Every second or third of those gives three.
        Tick all[kMostTicks], fewer[kMostTicks];
        const int n = thinnedToFit(axis, all, linearTicks(axis, crowded, all), fewer, axis.columns / 8);
        if (n > chosen) {
            std::memcpy(static_cast<void *>(ticks), fewer, sizeof(Tick) * static_cast<size_t>(n));
            chosen = n;
        }
    }
    return chosen;
}

}
