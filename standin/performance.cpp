/*
 * Streams the records once into an array of figures indexed by name slot, turns the slots that
 * hold values into rows of text, and prints those as a table or a list. The format is read before
 * anything else, and no row is printed until the whole read has succeeded, so a failed read leaves
 * no partial figures on stdout.
 */
#include "performance.h"

#include <cstdlib>

#include "measurements.h"
#include "output.h"
#include "report.h"
#include "statistics.h"

namespace pt::perflib {
namespace {

// fillRow fills its cells by position: name, count, then the eight durations in this order. A
// column added or moved here must be matched there.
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
};
constexpr int kColumnCount = sizeof kColumns / sizeof kColumns[0];

constexpr size_t kCell = 48;

// The views point into this row's own cells, so a copied Row would still refer to the original's
// text; rows are therefore filled in place.
struct Row {
    char cells[kColumnCount][kCell];
    std::string_view views[kColumnCount];
};

void fillRow(Row &row, int slot, Figures &f, Format format)
{
    settle(f);
    slotName(slot, row.cells[0], kCell);
    std::snprintf(row.cells[1], kCell, "%llu", static_cast<unsigned long long>(f.count));
    const long double durations[] = {
        meanOf(f),
        deviationOf(f),
        static_cast<long double>(f.min),
        percentileOf(f, 50),
        percentileOf(f, 95),
        percentileOf(f, 99),
        static_cast<long double>(f.max),
        static_cast<long double>(f.total),
    };
    for (int i = 0; i < kColumnCount - 2; ++i)
        formatDuration(row.cells[2 + i], kCell, durations[i], format);
    for (int i = 0; i < kColumnCount; ++i)
        row.views[i] = row.cells[i];
}

void printRows(const Row *rows, int count, Format format)
{
    // A list gets its start and end even with no rows; an empty table is replaced by a sentence.
    if (format != Format::table) {
        printListStart(stdout, format, "measurements", kColumns, kColumnCount);
        for (int i = 0; i < count; ++i)
            printListRow(stdout, format, kColumns, rows[i].views, kColumnCount, i == 0);
        printListEnd(stdout, format);
        return;
    }
    if (count == 0) {
        std::puts("No measurements recorded.");
        return;
    }
    std::string_view titles[kColumnCount];
    for (int i = 0; i < kColumnCount; ++i)
        titles[i] = kColumns[i].title;
    // Titles and rows all widen the columns before the first line is printed, since a printed line
    // cannot be realigned.
    size_t widths[kColumnCount] = {};
    widen(widths, titles, kColumnCount);
    for (int i = 0; i < count; ++i)
        widen(widths, rows[i].views, kColumnCount);
    printTableRow(stdout, kColumns, widths, titles, kColumnCount);
    for (int i = 0; i < count; ++i)
        printTableRow(stdout, kColumns, widths, rows[i].views, kColumnCount);
}

}

int showPerformance(int dirFd)
{
    Format format;
    if (readFormat(format) != 0)
        return -1;
    // About 60 KiB a name; calloc leaves the pages of names never seen
    // untouched.
    auto *figures = static_cast<Figures *>(std::calloc(kSlots, sizeof(Figures)));
    if (figures == nullptr) {
        warn("out of memory for the figures");
        return -1;
    }
    const int result = readRecords(dirFd, [&](const Record &record) {
        addValue(figures[record.slot], record.elapsedNs);
        return true;
    });
    if (result == 0) {
        static_assert(sizeof(Row) * kSlots < 128 * 1024);
        Row rows[kSlots];
        int count = 0;
        // Zeroed memory gives unseen slots a count of 0, so they are left out and the rows stay in
        // slot order without gaps.
        for (int slot = 0; slot < kSlots; ++slot)
            if (figures[slot].count > 0)
                fillRow(rows[count++], slot, figures[slot], format);
        printRows(rows, count, format);
    }
    std::free(figures);
    return result;
}

}
