#include "performance.h"

#include <cstring>
#include <string_view>

#include "compare.h"
#include "compare_output.h"
#include "figure_text.h"
#include "html_performance.h"
#include "labels.h"
#include "output.h"
#include "performance_markdown.h"
#include "picture.h"
#include "record_scan.h"
#include "strips.h"
#include "statistics.h"
#include "base/block.h"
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
    // Added later, after the columns scripts already count.
    {"shift_seconds", "shift_seconds", true},
    {"shift_low_seconds", "shift_low_seconds", true},
    {"shift_high_seconds", "shift_high_seconds", true},
    {"verdict", "verdict", false},
    {"baseline", "baseline", false},
    {"label", "label", false},
};
constexpr int kCsvColumnCount = sizeof kColumns / sizeof kColumns[0];

// Where the column titled `title` lies.
consteval int columnOf(std::string_view title)
{
    for (int i = 0; i < kCsvColumnCount; ++i)
        if (kColumns[i].title == title)
            return i;
    __builtin_unreachable();   // no such title: the build stops here
}

// Found by title, so that a column added anywhere moves the rest with it.
// The table's columns are those before the comparison's.
constexpr int kColumnCount = columnOf("median_ratio");
constexpr int kRatioCell = kColumnCount;
constexpr int kPCell = columnOf("p_value");
constexpr int kShiftCell = columnOf("shift_seconds");
constexpr int kVerdictCell = columnOf("verdict");
constexpr int kBaselineCell = columnOf("baseline");
constexpr int kLabelCell = columnOf("label");
// The shift's three cells are written side by side.
static_assert(columnOf("shift_high_seconds") == kShiftCell + 2);

constexpr size_t kCell = 48;
static_assert(kColumnCount + 1 == kHtmlCells);

// The verdict, baseline and label are views of text kept elsewhere.
struct Row {
    int slot;
    char cells[kShiftCell + 3][kCell];
    std::string_view views[kCsvColumnCount];
};

// The figures' cells, in the columns' order from the mean.
constexpr Figure kFigureCells[] = {Figure::mean, Figure::stddev, Figure::min, Figure::median,
                                   Figure::p95,  Figure::p99,    Figure::max, Figure::total};
constexpr int kFigureCount = sizeof kFigureCells / sizeof kFigureCells[0];

// On a terminal the name comes with its label; JSON and CSV have it
// apart.
void fillRow(Row &row, int slot, Figures &f, Format format, const Labels &labels, bool terminal)
{
    row.slot = slot;
    settle(f);
    labelledName(slot, terminal ? &labels : nullptr, row.cells[0], kCell);
    std::snprintf(row.cells[1], kCell, "%llu", static_cast<unsigned long long>(f.count));
    for (int i = 0; i < kFigureCount; ++i)
        formatFigure(row.cells[2 + i], kCell, f, kFigureCells[i], format);
    for (int i = kRatioCell; i < kShiftCell + 3; ++i)
        row.cells[i][0] = '\0';
    for (int i = 0; i < kShiftCell + 3; ++i)
        row.views[i] = row.cells[i];
    if (labels.text[slot][0] != '\0')
        row.views[kLabelCell] = labels.text[slot];
}

// Each name against the baseline, for the rows that are not it.
void compareRows(Row *rows, int count, Figures *figures, const Baseline &baseline,
                 Comparison *comparisons, Format format)
{
    std::string_view base;
    for (int i = 0; i < count; ++i)
        if (rows[i].slot == baseline.slot)
            base = rows[i].views[0];
    // The names gone since the baseline directory's run have no row of
    // figures.
    for (int slot = 0; slot < kSlots; ++slot)
        if (figures[slot].count == 0 && comparedHere(figures, baseline, slot))
            comparisons[slot] = compareSlot(figures, baseline, slot);
    for (int i = 0; i < count; ++i) {
        Row &row = rows[i];
        if (!comparedHere(figures, baseline, row.slot))
            continue;
        comparisons[row.slot] = compareSlot(figures, baseline, row.slot);
        if (format != Format::csv)
            continue;   // only CSV's rows carry them; the others print them apart
        if (baseline.directory != nullptr)
            base = comparisons[row.slot].shift.known ? row.views[0] : std::string_view();
        formatRatio(row.cells[kRatioCell], kCell, comparisons[row.slot], format);
        formatP(row.cells[kPCell], kCell, comparisons[row.slot], format);
        row.views[kRatioCell] = row.cells[kRatioCell];
        row.views[kPCell] = row.cells[kPCell];
        for (int which = 0; which < 3; ++which) {
            formatShift(row.cells[kShiftCell + which], kCell, comparisons[row.slot].shift, format,
                        which);
            row.views[kShiftCell + which] = row.cells[kShiftCell + which];
        }
        row.views[kVerdictCell] = verdictText(comparisons[row.slot].verdict, Format::csv);
        row.views[kBaselineCell] = base;
    }
}

// Each name's strip, then its baseline's from the baseline directory.
void printPictureOf(Figures *figures, const Baseline &baseline, const Labels &labels,
                    size_t nameWidth)
{
    Strips strips;
    stripsOf(strips, figures, baseline, labels, nameWidth);
    printPicture(stdout, strips.boxes, strips.count, strips.nameWidth, terminalWidth());
}

// CSV's rows for the names that only the baseline directory has, after
// this run's: a count of 0 and the verdict, so that a reader learns of
// them as JSON's does; every other figure, and the baseline, empty.
void printGoneRows(const Figures *figures, const Baseline &baseline,
                   const Comparison *comparisons, const Labels &labels)
{
    if (baseline.before == nullptr)
        return;
    for (int slot = 0; slot < kSlots; ++slot) {
        if (figures[slot].count > 0 || baseline.before[slot].count == 0)
            continue;
        char name[kLabelMost + 24];
        labelledName(slot, nullptr, name, sizeof name);
        std::string_view views[kCsvColumnCount] = {};
        views[0] = name;
        views[1] = "0";
        views[kVerdictCell] = verdictText(comparisons[slot].verdict, Format::csv);
        if (labels.text[slot][0] != '\0')
            views[kLabelCell] = labels.text[slot];
        printListRow(stdout, Format::csv, kColumns, views, kCsvColumnCount, false);
    }
}

// Where a terminal is short of room, the figures least read go first.
constexpr int kDropOrder[] = {9, 7, 4, 8, 3, 2, 6};   // total, p99, min, max, stddev, mean, p95
constexpr int kDropCount = sizeof kDropOrder / sizeof kDropOrder[0];
constexpr const char *kShortNames[kColumnCount] = {"name", "count", "mean", "stddev", "min",
                                                   "median", "p95", "p99", "max", "total"};

// What a terminal shows: `width` its columns (0 when it does not say);
// `compared` whether the comparison follows the table, as it does piped
// too when PT_BASELINE asks for one.
struct Screen {
    bool terminal;
    bool compared;
    int width;
};

void printRows(const Row *rows, int count, Format format, Screen screen, Figures *figures,
               const Baseline &baseline, const Comparison *comparisons, const Labels &labels)
{
    if (format == Format::csv) {
        printListStart(stdout, format, "measurements", kColumns, kCsvColumnCount);
        for (int i = 0; i < count; ++i)
            printListRow(stdout, format, kColumns, rows[i].views, kCsvColumnCount, i == 0);
        printGoneRows(figures, baseline, comparisons, labels);
        return;
    }
    if (format == Format::markdown) {
        printPerformanceMarkdown(stdout, figures, baseline, comparisons, labels);
        return;
    }
    if (format == Format::html) {
        std::string_view cells[kSlots][kHtmlCells];
        for (int i = 0; i < count; ++i) {
            for (int c = 0; c < kColumnCount; ++c)
                cells[i][c] = rows[i].views[c];
            cells[i][kColumnCount] = rows[i].views[kLabelCell];
        }
        const HtmlShow show{figures, &baseline, comparisons, &labels};
        printHtmlPerformance(stdout, show, cells, count);
        return;
    }
    if (format == Format::json) {
        // JSON's rows end with the label, null without one.
        Column columns[kColumnCount + 1];
        for (int i = 0; i < kColumnCount; ++i)
            columns[i] = kColumns[i];
        columns[kColumnCount] = kColumns[kLabelCell];
        // JSON's comparison follows the rows, and ends the document.
        printListStart(stdout, format, "measurements", columns, kColumnCount + 1);
        for (int i = 0; i < count; ++i) {
            std::string_view views[kColumnCount + 1];
            for (int c = 0; c < kColumnCount; ++c)
                views[c] = rows[i].views[c];
            views[kColumnCount] = rows[i].views[kLabelCell];
            printListRow(stdout, format, columns, views, kColumnCount + 1, i == 0);
        }
        printListEnd(stdout, format, false);
        printComparisonList(stdout, figures, baseline, comparisons);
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
    // Piped, every column stays, as scripts count them.
    bool hidden[kColumnCount] = {};
    const int hid = screen.terminal && screen.width > 0
                        ? fitTable(widths, kColumnCount, kDropOrder, kDropCount, screen.width, hidden)
                        : 0;
    printTableRow(stdout, kColumns, widths, titles, kColumnCount, hidden);
    for (int i = 0; i < count; ++i)
        printTableRow(stdout, kColumns, widths, rows[i].views, kColumnCount, hidden);
    if (hid > 0)
        printLeftOut(stdout, screen.width, kShortNames, kDropOrder, kDropCount, hidden);
    if (screen.terminal)
        printPictureOf(figures, baseline, labels, widths[0]);
    // Piped, without a baseline asked for, the table stays alone, as
    // scripts read it; with one, no labels, so that rows split on blanks.
    if (screen.compared)
        printComparisonTable(stdout, figures, baseline, comparisons,
                             screen.terminal ? &labels : nullptr, screen.terminal ? screen.width : 0);
}

}

Shown showPerformance(int dirFd)
{
    Format format;
    if (readFormat(format) != 0)
        return Shown::Failed;
    // About 66 KiB a name; zeroed, the pages of names never seen stay
    // untouched.
    Block held;
    if (allocateZeroedErrno(held, kSlots, sizeof(Figures)) != 0) {
        warn("out of memory for the figures");
        return Shown::Failed;
    }
    Figures *const figures = held.as<Figures>();
    const int result = scanRecords(dirFd, figures, 0, 0, 0, "fpShowPerformance reading records");
    int shown = result;
    if (result == 0) {
        static_assert(sizeof(Row) * kSlots < 128 * 1024);
        Row rows[kSlots];
        Labels labels;
        readLabels(labels);
        const bool terminal = format == Format::table && onTerminal();
        int count = 0;
        for (int slot = 0; slot < kSlots; ++slot)
            if (figures[slot].count > 0)
                fillRow(rows[count++], slot, figures[slot], format, labels, terminal);
        // A bad PT_BASELINE fails the call, but the figures are shown,
        // against the lowest median.
        Baseline baseline;
        shown = chooseBaseline(figures, baseline);
        Comparison comparisons[kSlots];
        const Screen screen{terminal, terminal || baseline.given, terminal ? terminalWidth() : 0};
        // The piped table alone makes none: its cost stays what it was.
        if ((baseline.slot >= 0 || baseline.before != nullptr)
            && (format != Format::table || screen.compared))
            compareRows(rows, count, figures, baseline, comparisons, format);
        printRows(rows, count, format, screen, figures, baseline, comparisons, labels);
    }
    return shown == 0 ? Shown::Whole : Shown::Failed;
}

}
