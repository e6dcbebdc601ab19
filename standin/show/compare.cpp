#include "compare.h"

#include <cstdlib>

#include "mann_whitney.h"
#include "base/escape.h"
#include "base/report.h"
#include "state/measurements.h"

namespace pt::perflib {
namespace {

// The verdict's bar: a difference proven at 95%.
constexpr long double kSignificance = 0.05L;
// Fewer records than this on either side prove nothing.
constexpr std::uint64_t kFewest = 3;

int lowestMedian(const Figures *figures)
{
    int lowest = -1;
    unsigned __int128 least = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (figures[slot].count == 0)
            continue;
        const unsigned __int128 median = twiceMedianOf(figures[slot]);
        if (lowest < 0 || median < least) {
            lowest = slot;
            least = median;
        }
    }
    return lowest;
}

}

int chooseBaseline(const Figures *figures, Baseline &baseline)
{
    baseline = {lowestMedian(figures), false};
    const char *value = secure_getenv("PT_BASELINE");
    if (value == nullptr || *value == '\0')
        return 0;
    const int slot = slotOf(value);
    if (slot >= 0 && figures[slot].count > 0) {
        baseline = {slot, true};
        return 0;
    }
    char shown[64 * 4 + 8];
    escape(shown, sizeof shown, value, kQuotedValue);
    if (slot < 0)
        warn("PT_BASELINE \"%s\" is not a measurement name; compared against the lowest median",
             shown);
    else
        warn("PT_BASELINE \"%s\" has no records; compared against the lowest median", shown);
    return -1;
}

Comparison compare(const Figures &figures, const Figures &baseline)
{
    Comparison c;
    const UTest test = uTest(figures, baseline);
    c.p = test.p;
    c.median = twiceMedianOf(figures);
    c.base = twiceMedianOf(baseline);
    c.ratioKnown = c.base > 0;
    if (figures.count < kFewest || baseline.count < kFewest)
        c.verdict = Verdict::tooFewRecords;
    else if (test.p < kSignificance && test.u > test.half)
        c.verdict = Verdict::slower;
    else if (test.p < kSignificance && test.u < test.half)
        c.verdict = Verdict::faster;
    else
        c.verdict = Verdict::noDifference;
    return c;
}

}
