#include "compare.h"

#include <cstdlib>

#include "mann_whitney.h"
#include "record_scan.h"
#include "base/escape.h"
#include "base/report.h"
#include "state/baseline_dir.h"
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

// The baseline directory's records, read as this one's are, into
// baseline.before. Nothing there is created, locked or changed.
int readBaselineDir(const char *path, Baseline &baseline)
{
    Fd dir;
    if (openBaselineDir(path, dir) != 0)
        return -1;
    // Zeroed: the pages of names the baseline never had stay untouched.
    Block held;
    if (allocateZeroedErrno(held, kSlots, sizeof(Figures)) != 0)
        return fail("out of memory for the baseline's figures");
    Figures *const before = held.as<Figures>();
    if (scanRecords(dir.fd, before, 0, 0, baselineReadFlags(dir.fd, kRecordFile),
                    "fpShowPerformance reading the baseline's records")
        != 0)
        return -1;
    for (int slot = 0; slot < kSlots; ++slot)
        settle(before[slot]);
    baseline.directory = path;
    baseline.before = before;
    baseline.held = static_cast<Block &&>(held);
    return 0;
}

}

int chooseBaseline(const Figures *figures, Baseline &baseline)
{
    baseline = Baseline{};
    baseline.slot = lowestMedian(figures);
    const char *value = secure_getenv("PT_BASELINE");
    if (value == nullptr || *value == '\0')
        return 0;
    baseline.given = true;
    if (namesBaselineDir(value))
        return readBaselineDir(value, baseline);
    const int slot = slotOf(value);
    if (slot >= 0 && figures[slot].count > 0) {
        baseline.slot = slot;
        baseline.asked = true;
        return 0;
    }
    char shown[64 * 4 + 8];
    escape(shown, sizeof shown, value, kQuotedValue);
    if (slot < 0 && looksLikeBaselineDir(value))
        return fail("PT_BASELINE \"%s\" is not a measurement name (a directory needs a /, as in "
                    "./%s); compared against the lowest median",
                    shown, shown);
    if (slot < 0)
        return fail("PT_BASELINE \"%s\" is not a measurement name; compared against the "
                    "lowest median",
                    shown);
    return fail("PT_BASELINE \"%s\" has no records; compared against the lowest median", shown);
}

bool comparedHere(const Figures *figures, const Baseline &baseline, int slot)
{
    if (baseline.before != nullptr)
        return figures[slot].count > 0 || baseline.before[slot].count > 0;
    return figures[slot].count > 0 && baseline.slot >= 0 && slot != baseline.slot;
}

Comparison compareSlot(const Figures *figures, const Baseline &baseline, int slot)
{
    if (baseline.before == nullptr)
        return compare(figures[slot], figures[baseline.slot]);
    if (figures[slot].count == 0 || baseline.before[slot].count == 0) {
        Comparison c;
        c.verdict = figures[slot].count == 0 ? Verdict::gone : Verdict::added;
        return c;
    }
    return compare(figures[slot], baseline.before[slot]);
}

Comparison compare(const Figures &figures, const Figures &baseline)
{
    Comparison c;
    const UTest test = uTest(figures, baseline);
    c.p = test.p;
    c.median = twiceMedianOf(figures);
    c.base = twiceMedianOf(baseline);
    c.ratioKnown = c.base > 0;
    c.shift = shiftOf(figures, baseline);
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
