#include "compare_output.h"

#include <string_view>

#include "base/text.h"
#include "state/measurements.h"

namespace pt::perflib {
namespace {

constexpr Column kTableColumns[] = {
    {"name", "name", false},
    {"median_ratio", "median_ratio", true},
    {"p_value", "p_value", true},
    {"verdict", "verdict", false},
};
constexpr int kTableColumnCount = sizeof kTableColumns / sizeof kTableColumns[0];

constexpr Column kJsonColumns[] = {
    {"name", "name", false},
    {"baseline", "baseline", false},
    {"median_ratio", "median_ratio", true},
    {"p_value", "p_value", true},
    {"verdict", "verdict", false},
};
constexpr int kJsonColumnCount = sizeof kJsonColumns / sizeof kJsonColumns[0];

struct Cells {
    char name[16];
    char ratio[32];
    char p[48];
};

void fillCells(Cells &cells, int slot, const Comparison &c, Format format)
{
    slotName(slot, cells.name, sizeof cells.name);
    formatRatio(cells.ratio, sizeof cells.ratio, c, format);
    formatP(cells.p, sizeof cells.p, c, format);
}

}

void formatRatio(char *out, size_t size, const Comparison &c, Format format)
{
    if (!c.ratioKnown) {
        std::snprintf(out, size, "%s",
                      format == Format::json ? "null" : format == Format::csv ? "" : "-");
    } else if (format != Format::table) {
        formatSignificant(out, size, c.median, c.base);
    } else {
        // To the nearest hundredth, halves up, in integers: exact, and
        // past 64 bits where a median of 2^64 ns meets one of half a ns.
        const unsigned __int128 hundredths = (200 * c.median + c.base) / (2 * c.base);
        Text text{out, size};
        appendDecimal(text, hundredths / 100);
        append(text, ".%02u", static_cast<unsigned>(hundredths % 100));
        out[text.used < size ? text.used : size - 1] = '\0';
    }
}

void formatP(char *out, size_t size, const Comparison &c, Format format)
{
    if (format != Format::table)
        std::snprintf(out, size, "%.10Lg", c.p);
    else if (c.p < 0.0001L)
        std::snprintf(out, size, "<0.0001");
    else
        std::snprintf(out, size, "%.4Lf", c.p);
}

const char *verdictText(Verdict verdict, Format format)
{
    switch (verdict) {
    case Verdict::slower:
        return "slower";
    case Verdict::faster:
        return "faster";
    case Verdict::tooFewRecords:
        return "too few records";
    case Verdict::noDifference:
        break;
    }
    return format == Format::table ? "no difference proven at 95%" : "no difference";
}

void printComparisonTable(FILE *out, const Figures *figures, const Baseline &baseline,
                          const Comparison *comparisons)
{
    Cells cells[kSlots];
    std::string_view rows[kSlots][kTableColumnCount];
    int count = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (figures[slot].count == 0 || slot == baseline.slot)
            continue;
        fillCells(cells[count], slot, comparisons[slot], Format::table);
        rows[count][0] = cells[count].name;
        rows[count][1] = cells[count].ratio;
        rows[count][2] = cells[count].p;
        rows[count][3] = verdictText(comparisons[slot].verdict, Format::table);
        ++count;
    }
    if (count == 0)
        return;
    char name[16];
    slotName(baseline.slot, name, sizeof name);
    std::fprintf(out, "\nBaseline: %s, %s\n", name,
                 baseline.asked ? "from PT_BASELINE" : "the lowest median");
    std::string_view titles[kTableColumnCount];
    for (int i = 0; i < kTableColumnCount; ++i)
        titles[i] = kTableColumns[i].title;
    size_t widths[kTableColumnCount] = {};
    widen(widths, titles, kTableColumnCount);
    for (int i = 0; i < count; ++i)
        widen(widths, rows[i], kTableColumnCount);
    printTableRow(out, kTableColumns, widths, titles, kTableColumnCount);
    for (int i = 0; i < count; ++i)
        printTableRow(out, kTableColumns, widths, rows[i], kTableColumnCount);
}

void printComparisonJson(FILE *out, const Figures *figures, const Baseline &baseline,
                         const Comparison *comparisons)
{
    char base[16] = "";
    printJsonKey(out, "baseline");
    if (baseline.slot < 0) {
        std::fputs("null", out);
    } else {
        slotName(baseline.slot, base, sizeof base);
        printJsonString(out, base);
    }
    printListStart(out, Format::json, "comparisons", kJsonColumns, kJsonColumnCount, false);
    bool first = true;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (figures[slot].count == 0 || slot == baseline.slot)
            continue;
        Cells cells;
        fillCells(cells, slot, comparisons[slot], Format::json);
        const std::string_view row[kJsonColumnCount] = {
            cells.name, base, cells.ratio, cells.p,
            verdictText(comparisons[slot].verdict, Format::json)};
        printListRow(out, Format::json, kJsonColumns, row, kJsonColumnCount, first);
        first = false;
    }
    printListEnd(out, Format::json);
}

}
