/*
 * Turns settled figures into Markdown: a table of measurements, then, if some name is compared, a
 * baseline line and a comparison table. Both walk the slots in ascending order and skip those with
 * nothing to show, so rows keep slot order. Each row is formatted into stack buffers, gathered as
 * views in column order and handed to the Markdown printer; nothing is kept between calls.
 */
#include "performance_markdown.h"

#include <cstring>
#include <string_view>

#include "compare_output.h"
#include "figure_text.h"
#include "markdown.h"

namespace pt::perflib {
namespace {

// The order here must match the cells built in printMeasurements. Only the number of cells is tied
// to this table, so swapping two columns here alone would put figures under the wrong heading.
constexpr Column kMeasurementColumns[] = {
    {"name", "name", false},
    {"count", "count", true},
    {"median [ms]", "median", true},
    {"mean ± σ [ms]", "mean", true},
    {"p95 [ms]", "p95", true},
    {"min [ms]", "min", true},
    {"max [ms]", "max", true},
};
// Counted from the table, and also the size of the row's cell array: with a column added here but
// no cell there, the code still compiles and that cell is an empty view.
constexpr int kMeasurementColumnCount = sizeof kMeasurementColumns / sizeof kMeasurementColumns[0];

constexpr Column kComparisonColumns[] = {
    {"name", "name", false},
    {"baseline median [ms]", "baseline", true},
    {"median [ms]", "median", true},
    {"shift", "shift", true},
    {"p", "p", true},
    {"verdict", "verdict", false},
};
constexpr int kComparisonColumnCount = sizeof kComparisonColumns / sizeof kComparisonColumns[0];

constexpr size_t kCell = 64;
constexpr size_t kName = kLabelMost + 24;

// A duration as the terminal's table prints it.
void msOf(char *out, const Figures &f, Figure figure)
{
    // `out` must have room for kCell bytes, since only the pointer is passed and the size is
    // assumed.
    formatFigure(out, kCell, f, figure, Format::table);
}

void printMeasurements(FILE *out, const Figures *figures, const Labels &labels)
{
    printMarkdownHeader(out, kMeasurementColumns, kMeasurementColumnCount);
    for (int slot = 0; slot < kSlots; ++slot) {
        const Figures &f = figures[slot];
        if (f.count == 0)
            continue;
        // `spread` joins two cells: at most 63 + 63 bytes, 4 for " ± " in UTF-8 and the terminator
        // make 131, within its 192.
        char name[kName], count[24], median[kCell], mean[kCell], deviation[kCell], spread[3 * kCell],
            p95[kCell], min[kCell], max[kCell];
        labelledName(slot, &labels, name, sizeof name);
        std::snprintf(count, sizeof count, "%llu", static_cast<unsigned long long>(f.count));
        msOf(median, f, Figure::median);
        msOf(mean, f, Figure::mean);
        msOf(deviation, f, Figure::stddev);
        std::snprintf(spread, sizeof spread, "%s ± %s", mean, deviation);
        msOf(p95, f, Figure::p95);
        msOf(min, f, Figure::min);
        msOf(max, f, Figure::max);
        const std::string_view cells[kMeasurementColumnCount] = {name, count, median, spread,
                                                                 p95,  min,   max};
        printMarkdownRow(out, cells, kMeasurementColumnCount);
    }
}

// The median a side has for `slot`, "-" where it has no records.
void medianCell(char *out, const Figures &f)
{
    // One side may be empty in a compared row, so the count is tested before a median is asked
    // for.
    if (f.count == 0)
        std::snprintf(out, kCell, "-");
    else
        msOf(out, f, Figure::median);
}

void printComparison(FILE *out, const Figures *figures, const Baseline &baseline,
                     const Comparison *comparisons, const Labels &labels)
{
    bool any = false;
    // Looks for a first compared name before printing, so that no baseline line or header appears
    // without rows.
    for (int slot = 0; slot < kSlots && !any; ++slot)
        any = comparedHere(figures, baseline, slot);
    if (!any)
        return;
    // The directory as PT_BASELINE gave it, escaped here as every cell is.
    char line[4096 + 64 + kName];
    formatBaselineLine(line, sizeof line, baseline, &labels, baseline.directory);
    // A Markdown table runs on until a blank line, so the baseline line needs one before it.
    std::fputc('\n', out);
    printMarkdownText(out, line);
    std::fputs("\n\n", out);
    printMarkdownHeader(out, kComparisonColumns, kComparisonColumnCount);
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!comparedHere(figures, baseline, slot))
            continue;
        // Read only after comparedHere accepts the slot; entries for other names need not be
        // filled in.
        const Comparison &c = comparisons[slot];
        // With `before` set, each name meets its own earlier figures; without it, every row shares
        // the one slot of this run that serves as baseline.
        const Figures &before =
            baseline.before != nullptr ? baseline.before[slot] : figures[baseline.slot];
        char name[kName], base[kCell], median[kCell], shift[2 * kCell], p[kCell];
        labelledName(slot, &labels, name, sizeof name);
        medianCell(base, before);
        medianCell(median, figures[slot]);
        formatShift(shift, sizeof shift, c.shift, Format::table);
        formatP(p, sizeof p, c, Format::table);
        const std::string_view cells[kComparisonColumnCount] = {
            name, base, median, shift, p, verdictText(c.verdict, Format::table)};
        printMarkdownRow(out, cells, kComparisonColumnCount);
    }
}

}

void printPerformanceMarkdown(FILE *out, const Figures *figures, const Baseline &baseline,
                              const Comparison *comparisons, const Labels &labels)
{
    bool any = false;
    // With no records in this run the message stands alone, even if the baseline has figures.
    for (int slot = 0; slot < kSlots && !any; ++slot)
        any = figures[slot].count > 0;
    if (!any) {
        std::fputs("No measurements recorded.\n", out);
        return;
    }
    printMeasurements(out, figures, labels);
    printComparison(out, figures, baseline, comparisons, labels);
}

}
