/*
 * Picks one statistic of a settled set and hands it to a duration formatter, usually as a
 * numerator with its divisor, so that the division is left to formatExactDuration; the deviation
 * alone goes through formatDuration.
 */
#include "figure_text.h"

namespace pt::perflib {

void formatFigure(char *out, size_t size, const Figures &f, Figure figure, Format format)
{
    switch (figure) {
    case Figure::mean:
        formatExactDuration(out, size, f.total, f.count, format);
        return;
    case Figure::stddev:
        formatDuration(out, size, deviationOf(f), format);
        return;
    case Figure::min:
        formatExactDuration(out, size, f.min, 1, format);
        return;
    case Figure::median:
        // Percentiles come in hundredths, hence the divisor 100: 250 stands for 2.5.
        formatExactDuration(out, size, percentileHundredths(f, 50), 100, format);
        return;
    case Figure::p95:
        formatExactDuration(out, size, percentileHundredths(f, 95), 100, format);
        return;
    case Figure::p99:
        formatExactDuration(out, size, percentileHundredths(f, 99), 100, format);
        return;
    case Figure::max:
        formatExactDuration(out, size, f.max, 1, format);
        return;
    case Figure::total:
        formatExactDuration(out, size, f.total, 1, format);
        return;
    }
}

}
