#include "performance.h"

#include <cstdlib>

#include "compare.h"
#include "compare_output.h"
#include "output.h"
#include "picture.h"
#include "record_scan.h"
#include "statistics.h"
#include "base/report.h"
#include "state/measurements.h"

namespace pt::perflib {
namespace {

constexpr Column kColumns[] = {
    {"name", "name", false},
    {"count", "count", true},
    {"mean_ms", "mean_seconds", true},
    {"stddev_ms", "stddev_seconds", true},
    {"min_ms", "min_seconds", true},
    {"median_ms", "median_seconds", true},
    {"p95_ms", "p95_seconds", true},
    {"p99_ms", "p99_seconds", true},
    {"max_ms", "max_seconds", true},
    {"total_ms", "total_seconds", true},
    // CSV's rows alone carry the comparison in their own columns.
    {"median_ratio", "median_ratio", true},
    {"p_value", "p_value", true},
};
constexpr int kCsvColumnCount = sizeof kColumns / sizeof kColumns[0];
constexpr int kColumnCount = kCsvColumnCount - 2;
constexpr int kRatioCell = kColumnCount;
constexpr int kPCell = kColumnCount + 1;

constexpr size_t kCell = 48;

struct Row {
    int slot;
    char cells[kCsvColumnCount][kCell];
    std::string_view views[kCsvColumnCount];
};

void fillRow(Row &row, int slot, Figures &f, Format format)
{
    row.slot = slot;
    settle(f);
    slotName(slot, row.cells[0], kCell);
    std::snprintf(row.cells[1], kCell, "%llu", static_cast<unsigned long long>(f.count));
    formatExactDuration(row.cells[2], kCell, f.total, f.count, format);
    formatDuration(row.cells[3], kCell, deviationOf(f), format);
    formatExactDuration(row.cells[4], kCell, f.min, 1, format);
    const int percentiles[] = {50, 95, 99};
    for (int i = 0; i < 3; ++i)
        formatExactDuration(row.cells[5 + i], kCell, percentileHundredths(f, percentiles[i]), 100,
                            format);
    formatExactDuration(row.cells[8], kCell, f.max, 1, format);
    formatExactDuration(row.cells[9], kCell, f.total, 1, format);
    row.cells[kRatioCell][0] = row.cells[kPCell][0] = '\0';
    for (int i = 0; i < kCsvColumnCount; ++i)
        row.views[i] = row.cells[i];
}

// Each name against the baseline, for the rows that are not it.
void compareRows(Row *rows, int count, Figures *figures, const Baseline &baseline,
                 Comparison *comparisons, Format format)
{
    for (int i = 0; i < count; ++i) {
        Row &row = rows[i];
        if (row.slot == baseline.slot)
            continue;
        comparisons[row.slot] = compare(figures[row.slot], figures[baseline.slot]);
        if (format != Format::csv)
            continue;   // only CSV's rows carry them; the others print them apart
        formatRatio(row.cells[kRatioCell], kCell, comparisons[row.slot], format);
        formatP(row.cells[kPCell], kCell, comparisons[row.slot], format);
        row.views[kRatioCell] = row.cells[kRatioCell];
        row.views[kPCell] = row.cells[kPCell];
    }
}

void printPictureOf(const Row *rows, int count, Figures *figures, size_t nameWidth)
{
    Box boxes[kSlots];
    for (int i = 0; i < count; ++i) {
        const Figures &f = figures[rows[i].slot];
        boxes[i] = {rows[i].views[0], static_cast<long double>(f.min), percentileOf(f, 25),
                    percentileOf(f, 50), percentileOf(f, 75), static_cast<long double>(f.max)};
    }
    printPicture(stdout, boxes, count, nameWidth, terminalWidth());
}

void printRows(const Row *rows, int count, Format format, bool terminal, Figures *figures,
               const Baseline &baseline, const Comparison *comparisons)
{
    if (format != Format::table) {
        const int columns = format == Format::csv ? kCsvColumnCount : kColumnCount;
        // JSON's comparison follows the rows, and ends the document.
        const bool json = format == Format::json;
        printListStart(stdout, format, "measurements", kColumns, columns);
        for (int i = 0; i < count; ++i)
            printListRow(stdout, format, kColumns, rows[i].views, columns, i == 0);
        printListEnd(stdout, format, !json);
        if (json)
            printComparisonJson(stdout, figures, baseline, comparisons);
        return;
    }
    if (count == 0) {
        std::puts("No measurements recorded.");
        return;
    }
    std::string_view titles[kColumnCount];
    for (int i = 0; i < kColumnCount; ++i)
        titles[i] = kColumns[i].title;
    size_t widths[kColumnCount] = {};
    widen(widths, titles, kColumnCount);
    for (int i = 0; i < count; ++i)
        widen(widths, rows[i].views, kColumnCount);
    printTableRow(stdout, kColumns, widths, titles, kColumnCount);
    for (int i = 0; i < count; ++i)
        printTableRow(stdout, kColumns, widths, rows[i].views, kColumnCount);
    // Piped, the table stays alone, as scripts read it.
    if (!terminal)
        return;
    printPictureOf(rows, count, figures, widths[0]);
    printComparisonTable(stdout, figures, baseline, comparisons);
}

}

Shown showPerformance(int dirFd)
{
    Format format;
    if (readFormat(format) != 0)
        return Shown::Failed;
    // About 66 KiB a name; calloc leaves the pages of names never seen
    // untouched.
    auto *figures = static_cast<Figures *>(std::calloc(kSlots, sizeof(Figures)));
    if (figures == nullptr) {
        warn("out of memory for the figures");
        return Shown::Failed;
    }
    const int result = scanRecords(dirFd, figures);
    int shown = result;
    if (result == 0) {
        static_assert(sizeof(Row) * kSlots < 128 * 1024);
        Row rows[kSlots];
        int count = 0;
        for (int slot = 0; slot < kSlots; ++slot)
            if (figures[slot].count > 0)
                fillRow(rows[count++], slot, figures[slot], format);
        // A bad PT_BASELINE fails the call, but the figures are shown,
        // against the lowest median.
        Baseline baseline;
        shown = chooseBaseline(figures, baseline);
        Comparison comparisons[kSlots];
        const bool terminal = format == Format::table && onTerminal();
        // The piped table shows none: its cost stays what it was.
        if (baseline.slot >= 0 && (format != Format::table || terminal))
            compareRows(rows, count, figures, baseline, comparisons, format);
        printRows(rows, count, format, terminal, figures, baseline, comparisons);
    }
    std::free(figures);
    return shown == 0 ? Shown::Whole : Shown::Failed;
}

}
