#include "compare_output.h"

#include <cstdint>
#include <string_view>

#include "base/escape.h"
#include "base/text.h"
#include "state/measurements.h"

namespace pt::perflib {
namespace {

constexpr Column kTableColumns[] = {
    {"name", "name", false},
    {"median_ratio", "median_ratio", true},
    {"shift", "shift", true},
    {"p_value", "p_value", true},
    {"verdict", "verdict", false},
};
constexpr int kTableColumnCount = sizeof kTableColumns / sizeof kTableColumns[0];

constexpr Column kJsonColumns[] = {
    {"name", "name", false},
    {"baseline", "baseline", false},
    {"median_ratio", "median_ratio", true},
    {"p_value", "p_value", true},
    {"shift_seconds", "shift_seconds", true},
    {"shift_low_seconds", "shift_low_seconds", true},
    {"shift_high_seconds", "shift_high_seconds", true},
    {"exact", "exact", true},
    {"baseline_directory", "baseline_directory", false},
    {"verdict", "verdict", false},
};
constexpr int kJsonColumnCount = sizeof kJsonColumns / sizeof kJsonColumns[0];

struct Cells {
    char name[kLabelMost + 24];
    char ratio[32];
    char p[48];
    char shift[3][96];
};

void fillCells(Cells &cells, int slot, const Comparison &c, Format format,
               const Labels *labels = nullptr)
{
    labelledName(slot, labels, cells.name, sizeof cells.name);
    formatRatio(cells.ratio, sizeof cells.ratio, c, format);
    formatP(cells.p, sizeof cells.p, c, format);
    for (int which = 0; which < (format == Format::table ? 1 : 3); ++which)
        formatShift(cells.shift[which], sizeof cells.shift[which], c.shift, format, which);
}

// A signed duration: the sign, then the magnitude as durations print.
void appendSigned(Text &text, __int128 ns, Format format, bool sign)
{
    char digits[48];
    const unsigned __int128 magnitude =
        ns < 0 ? -static_cast<unsigned __int128>(ns) : static_cast<unsigned __int128>(ns);
    formatExactDuration(digits, sizeof digits, magnitude, 1, format);
    appendText(text, ns < 0 ? "-" : sign ? "+" : "");
    appendText(text, digits);
}

// A path escaped: each byte of PATH_MAX may take four.
constexpr size_t kPathShown = 4096 * 4 + 1;

}

void formatShift(char *out, size_t size, const Shift &s, Format format, int which)
{
    Text text{out, size};
    if (format != Format::table) {
        const bool known = which == 0 ? s.known : s.interval;
        if (!known)
            appendText(text, format == Format::json ? "null" : "");
        else
            appendSigned(text, which == 0 ? s.shift : which == 1 ? s.low : s.high, format, false);
    } else if (!s.known) {
        appendText(text, "-");
    } else {
        appendSigned(text, s.shift, format, true);
        appendText(text, " ms");
        if (s.interval) {
            appendText(text, " [");
            appendSigned(text, s.low, format, true);
            appendText(text, ", ");
            appendSigned(text, s.high, format, true);
            appendText(text, "]");
        }
    }
    out[text.used < size ? text.used : size - 1] = '\0';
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
    if (c.verdict == Verdict::added || c.verdict == Verdict::gone)
        std::snprintf(out, size, "%s",
                      format == Format::json ? "null" : format == Format::csv ? "" : "-");
    else if (format != Format::table)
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
    case Verdict::added:
        return "new";
    case Verdict::gone:
        return "gone";
    case Verdict::noDifference:
        break;
    }
    return format == Format::table ? "no difference proven at 95%" : "no difference";
}

void printComparisonTable(FILE *out, const Figures *figures, const Baseline &baseline,
                          const Comparison *comparisons, const Labels &labels)
{
    Cells cells[kSlots];
    std::string_view rows[kSlots][kTableColumnCount];
    int count = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!comparedHere(figures, baseline, slot))
            continue;
        fillCells(cells[count], slot, comparisons[slot], Format::table, &labels);
        rows[count][0] = cells[count].name;
        rows[count][1] = cells[count].ratio;
        rows[count][2] = cells[count].shift[0];
        rows[count][3] = cells[count].p;
        rows[count][4] = verdictText(comparisons[slot].verdict, Format::table);
        ++count;
    }
    if (count == 0)
        return;
    char shown[kPathShown];
    if (baseline.directory != nullptr)   // whole, escaped as messages are
        escape(shown, sizeof shown, baseline.directory, kInMessage);
    char line[kPathShown + 64];
    formatBaselineLine(line, sizeof line, baseline, &labels, shown);
    std::fprintf(out, "\n%s\n", line);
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

void formatBaselineLine(char *out, size_t size, const Baseline &baseline, const Labels *labels,
                        const char *directory)
{
    if (baseline.directory != nullptr) {
        std::snprintf(out, size, "Baseline: the same names in %s", directory);
        return;
    }
    char name[kLabelMost + 24];
    labelledName(baseline.slot, labels, name, sizeof name);
    std::snprintf(out, size, "Baseline: %s, %s", name,
                  baseline.asked ? "from PT_BASELINE" : "the lowest median");
}

void printComparisonList(FILE *out, const Figures *figures, const Baseline &baseline,
                         const Comparison *comparisons)
{
    char base[kLabelMost + 24] = "";
    if (baseline.directory == nullptr && baseline.slot >= 0)
        labelledName(baseline.slot, nullptr, base, sizeof base);
    printJsonKey(out, "baseline");
    if (baseline.directory != nullptr)
        printJsonString(out, baseline.directory);
    else if (baseline.slot < 0)
        std::fputs("null", out);
    else
        printJsonString(out, base);
    printListStart(out, Format::json, "comparisons", kJsonColumns, kJsonColumnCount, false);
    bool first = true;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!comparedHere(figures, baseline, slot))
            continue;
        Cells cells;
        fillCells(cells, slot, comparisons[slot], Format::json);
        const Comparison &c = comparisons[slot];
        // Null views print as null: a name that one side lacks, and the
        // directory where there is none.
        std::string_view against = base;
        if (baseline.directory != nullptr)
            against = c.shift.known ? std::string_view(cells.name) : std::string_view();
        const std::string_view row[kJsonColumnCount] = {
            cells.name, against, cells.ratio, cells.p, cells.shift[0], cells.shift[1],
            cells.shift[2],
            !c.shift.known ? "null" : c.shift.exact ? "true" : "false",
            baseline.directory != nullptr ? std::string_view(baseline.directory)
                                          : std::string_view(),
            verdictText(c.verdict, Format::json)};
        printListRow(out, Format::json, kJsonColumns, row, kJsonColumnCount, first);
        first = false;
    }
    printListEnd(out, Format::json);
}

}
