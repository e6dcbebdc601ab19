/*
 * Writes the page to `out` in one pass: the measurements table, then the box plots, then, where
 * comparisons are given, a picture of the shifts and their table. Both pictures take the same
 * path: nanosecond values make an Axis, a Scale turns it into x coordinates, printTicks draws the
 * grid, and one function draws each row over it. Positions are rounded to hundredths of a unit,
 * while the figures shown as text are formatted separately. No state is kept between calls, but
 * the order of output matters, since a helper may open an element that its caller closes.
 */
#include "html_performance.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "axis.h"
#include "compare_output.h"
#include "html.h"
#include "strips.h"

namespace pt::perflib {
namespace {

// The measurements table's columns in the order people look for them,
// each with the show's cell it holds.
struct Measured {
    Column column;
    int cell;
};
// `cell` indexes a row as printHtmlPerformance receives it, whose order is not the page's: the
// fourth column, median, takes cell 5 and the second, label, takes cell 10. A change to the order
// of those rows has to be matched here.
constexpr Measured kMeasured[] = {
    {{"name", "name", false}, 0},   {{"label", "label", false}, 10}, {{"count", "count", true}, 1},
    {{"median", "median", true}, 5}, {{"mean", "mean", true}, 2},    {{"σ", "stddev", true}, 3},
    {{"min", "min", true}, 4},      {{"p95", "p95", true}, 6},      {{"p99", "p99", true}, 7},
    {{"max", "max", true}, 8},      {{"total", "total", true}, 9},
};
constexpr int kMeasuredCount = sizeof kMeasured / sizeof kMeasured[0];

// The order here is also the order of the cells that printComparison builds for each row.
constexpr Column kCompared[] = {
    {"name", "name", false},
    {"median ratio", "median_ratio", true},
    {"shift [95% interval]", "shift", true},
    {"p", "p_value", true},
    {"verdict", "verdict", false},
};
constexpr int kComparedCount = sizeof kCompared / sizeof kCompared[0];

// The SVG's own units: the picture scales to the page's width.
constexpr double kWidth = 560;
constexpr double kLeft = 8;
constexpr double kRight = kWidth - 8;
// A tick label's character, near enough for labels to stay apart.
constexpr double kCharWidth = 7.5;
// One row's height in each picture. The offsets in printStrip and printShiftRow have to fit within
// it: a strip's median mark ends 38 below the row's top, a shift's estimate 39.
constexpr double kStripHeight = 40;
constexpr double kShiftHeight = 44;

// Maps nanoseconds to an x coordinate between `left` and `right`. With 8 and 552, a fraction of
// 0.25 along the axis lands at 8 + 0.25 * 544 = 144.
struct Scale {
    Axis axis;
    double left, right;

    double x(long double ns) const
    {
        long double f = axis.fraction(ns);
        // A value beyond the axis is drawn at its nearer end, so that no mark leaves the plot.
        f = f < 0 ? 0 : f > 1 ? 1 : f;
        return left + static_cast<double>(f) * (right - left);
    }
};

// How many label characters fit between two x coordinates, rounded down: 8 to 552 gives 544 / 7.5,
// so 72. The axes are built with this width in characters, so it has to be taken from the same
// ends as the Scale.
int columnsOf(double left, double right)
{
    return static_cast<int>((right - left) / kCharWidth);
}

// A figure in ms as the table prints it, exactly.
void printMs(FILE *out, unsigned __int128 ns, std::uint64_t count)
{
    char text[48];
    // `count` is the divisor of `ns`: 1 for a plain duration, 100 for a percentile held in
    // hundredths of a nanosecond.
    formatExactDuration(text, sizeof text, ns, count, Format::html);
    std::fprintf(out, "%s ms", text);
}

void printPercentile(FILE *out, const Figures &f, int percent)
{
    printMs(out, percentileHundredths(f, percent), 100);
}

// Leaves the title element open, so that the caller can add figures before closing it. `name` is
// escaped but `what` is written as it stands, and so has to be text of our own.
void printTitle(FILE *out, std::string_view name, const char *what)
{
    std::fputs("<title>", out);
    printHtmlText(out, name);
    std::fprintf(out, ": %s", what);
}

// The grid and labels of a scale, from `top` to `bottom`, labels below.
void printTicks(FILE *out, const Scale &scale, double top, double bottom)
{
    Tick ticks[kMostTicks];
    const int count = chooseTicks(scale.axis, ticks);
    std::fputs("<g class=\"ticks\">\n", out);
    for (int i = 0; i < count; ++i) {
        const double x = scale.x(ticks[i].ns);
        // Centred on its tick, within the picture.
        const double half = ticks[i].length * kCharWidth / 2;
        // A label that would cross an edge is moved inwards while its grid line stays put: four
        // characters at x = 8 have a half width of 15 and would start at -7, so they are centred
        // on 15 instead.
        const double at = x - half < 0 ? half : x + half > kWidth ? kWidth - half : x;
        std::fprintf(out,
                     "<g class=\"tick\"><line x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" y2=\"%.2f\"/>"
                     "<text x=\"%.2f\" y=\"%.2f\" text-anchor=\"middle\">%s</text></g>\n",
                     x, x, top, bottom, at, bottom + 14, ticks[i].label);
    }
    std::fputs("</g>\n", out);
}

// `box` gives the positions and the name, `f` the exact figures for the titles, so both have to
// describe the same measurement. SVG paints in document order: the box goes over the whisker, and
// the median over the box.
void printStrip(FILE *out, const Scale &scale, const Box &box, const Figures &f, bool before,
                double top)
{
    const double mid = top + 28;
    const double low = scale.x(box.min), high = scale.x(box.max);
    const double q1 = scale.x(box.q1), q3 = scale.x(box.q3), median = scale.x(box.median);
    std::fprintf(out, "<g class=\"strip%s\">\n<text class=\"name\" x=\"%.2f\" y=\"%.2f\">",
                 before ? " before" : "", kLeft, top + 14);
    printHtmlText(out, box.name);
    std::fputs("</text>\n", out);
    std::fprintf(out, "<line class=\"whisker\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" y2=\"%.2f\">",
                 low, high, mid, mid);
    printTitle(out, box.name, "min ");
    printMs(out, f.min, 1);
    std::fputs(", max ", out);
    printMs(out, f.max, 1);
    std::fputs("</title></line>\n", out);
    // Both ends are drawn alike, each pairing its position with the figure its title states.
    const struct {
        double x;
        const char *what;
        std::uint64_t ns;
    } caps[] = {{low, "min ", f.min}, {high, "max ", f.max}};
    for (const auto &cap : caps) {
        std::fprintf(out, "<line class=\"cap\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" y2=\"%.2f\">",
                     cap.x, cap.x, mid - 6, mid + 6);
        printTitle(out, box.name, cap.what);
        printMs(out, cap.ns, 1);
        std::fputs("</title></line>\n", out);
    }
    // The width relies on p25 not lying to the right of p75, as a negative one is invalid in SVG.
    // Where the two coincide the width is zero and the rectangle is not rendered, leaving the
    // median's line to mark the place.
    std::fprintf(out,
                 "<rect class=\"box\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"16\">", q1,
                 mid - 8, q3 - q1);
    printTitle(out, box.name, "p25 ");
    printPercentile(out, f, 25);
    std::fputs(" to p75 ", out);
    printPercentile(out, f, 75);
    std::fputs("</title></rect>\n", out);
    std::fprintf(out,
                 "<line class=\"median\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" y2=\"%.2f\">",
                 median, median, mid - 10, mid + 10);
    printTitle(out, box.name, "median ");
    printPercentile(out, f, 50);
    std::fputs("</title></line>\n</g>\n", out);
}

// Reads `baseline` and `labels` even when nothing is compared, so neither pointer may be null.
void printBoxPlots(FILE *out, const HtmlShow &show)
{
    Strips strips;
    stripsOf(strips, show.figures, *show.baseline, *show.labels, 0);
    // Without strips there are no values to build an axis from, and the heading is left out as
    // well.
    if (strips.count == 0)
        return;
    const Scale scale{axisOf(strips.boxes, strips.count, columnsOf(kLeft, kRight)), kLeft, kRight};
    // Four units of margin above and below the rows; the 22 added to the viewBox hold the tick
    // labels. Two strips give a bottom of 88, labels at 102 and a height of 110.
    const double bottom = 4 + strips.count * kStripHeight + 4;
    std::fprintf(out,
                 "<h2>Distributions</h2>\n<figure>\n<svg class=\"boxes\" viewBox=\"0 0 %.0f %.0f\" "
                 "role=\"img\" aria-label=\"Box plots of the measurements above\">\n",
                 kWidth, bottom + 22);
    printTicks(out, scale, 4, bottom);
    for (int i = 0; i < strips.count; ++i) {
        const int slot = strips.slots[i];
        // A strip from the baseline directory has its figures in another array under the same slot
        // number. Choosing the wrong one would leave the marks in place but give them false
        // titles.
        const Figures &f = strips.before[i] ? show.baseline->before[slot] : show.figures[slot];
        printStrip(out, scale, strips.boxes[i], f, strips.before[i], 4 + i * kStripHeight);
    }
    std::fprintf(out,
                 "</svg>\n<figcaption>Whiskers at min and max, a box from p25 to p75, the median "
                 "marked, on a %s axis in ms.%s</figcaption>\n</figure>\n",
                 scale.axis.log ? "logarithmic" : "linear",
                 show.baseline->before != nullptr
                     ? " Each name is followed by its strip from the baseline directory, "
                       "(before), dashed."
                     : "");
}

// The style class only; any verdict other than slower or faster shares the neutral one, while the
// words shown come from verdictText.
const char *verdictClass(Verdict verdict)
{
    return verdict == Verdict::slower ? "slower" : verdict == Verdict::faster ? "faster" : "same";
}

// One compared name with its texts formatted once, so that the picture and the table below it
// agree. `name` has room for a slot name of up to 15 bytes, the longest label, the blank and
// brackets around it and the terminator: 15 + 32 + 3 + 1 = 51 of 56.
struct Compared {
    int slot;
    char name[kLabelMost + 24];
    char ratio[32];
    char p[48];
    char shift[96];
};

// The shifts' axis: linear, around zero and every end drawn, with room
// at both ends.
Axis shiftAxis(const Compared *rows, int count, const Comparison *comparisons, int columns)
{
    // Starting both ends at zero keeps zero on the axis even when all shifts have the same sign.
    long double low = 0, high = 0;
    for (int i = 0; i < count; ++i) {
        const Shift &s = comparisons[rows[i].slot].shift;
        if (!s.known)
            continue;
        const long double ends[] = {static_cast<long double>(s.shift),
                                    static_cast<long double>(s.interval ? s.low : s.shift),
                                    static_cast<long double>(s.interval ? s.high : s.shift)};
        for (const long double end : ends)
            low = fminl(low, end), high = fmaxl(high, end);
    }
    // With every shift zero or unknown the range would be empty, so it becomes 1000 ns to either
    // side; the room of 2000 / 20 then widens it to -1100 to 1100.
    if (high <= low)
        low = -1000, high = 1000;
    const long double room = (high - low) / 20;
    Axis axis;
    axis.low = low - room;
    axis.high = high + room;
    axis.columns = columns;
    return axis;
}

// Draws only what is known: a bar where there is an interval, a mark where there is an estimate,
// and in any case the name, verdict and formatted shift.
void printShiftRow(FILE *out, const Scale &scale, const Compared &row, const Comparison &c,
                   double top)
{
    const char *verdict = verdictText(c.verdict, Format::table);
    const char *kind = verdictClass(c.verdict);
    const double mid = top + 30;
    std::fprintf(out, "<g class=\"shift\">\n<text x=\"%.2f\" y=\"%.2f\"><tspan class=\"name\">",
                 kLeft, top + 14);
    printHtmlText(out, row.name);
    std::fprintf(out, "</tspan>: <tspan class=\"verdict %s\">%s</tspan></text>\n", kind, verdict);
    const Shift &s = c.shift;
    if (s.interval) {
        const double low = scale.x(static_cast<long double>(s.low));
        const double high = scale.x(static_cast<long double>(s.high));
        std::fprintf(out,
                     "<line class=\"interval %s\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" y2=\"%.2f\">",
                     kind, low, high, mid, mid);
        printTitle(out, row.name, "95% interval ");
        // The titles reuse the row's text, split at its bracket: of a text like "0.5 [0.2, 0.8]"
        // the bar takes the part from "[" on and the mark below the part before it. Without a
        // bracket the mark takes the whole text.
        std::fputs(std::strchr(row.shift, '[') != nullptr ? std::strchr(row.shift, '[') : "", out);
        std::fputs(" ms</title></line>\n", out);
    }
    if (s.known) {
        const double x = scale.x(static_cast<long double>(s.shift));
        std::fprintf(out,
                     "<line class=\"estimate\" x1=\"%.2f\" x2=\"%.2f\" y1=\"%.2f\" y2=\"%.2f\">",
                     x, x, mid - 9, mid + 9);
        printTitle(out, row.name, "shift ");
        std::fprintf(out, "%.*s</title></line>\n",
                     static_cast<int>(std::strcspn(row.shift, "[")), row.shift);
    }
    // Ended at the picture's edge, whatever the reader's font makes of it.
    std::fprintf(out,
                 "<text class=\"figures\" x=\"%.2f\" y=\"%.2f\" text-anchor=\"end\">%s</text>\n"
                 "</g>\n",
                 kRight, mid + 4, row.shift);
}

void printBaseline(FILE *out, const HtmlShow &show)
{
    const Baseline &baseline = *show.baseline;
    std::fputs("<p>Baseline: ", out);
    // With a directory each name has its own baseline there, so `slot` is used only in the other
    // branch, where one measurement serves all.
    if (baseline.directory != nullptr) {
        std::fputs("the same names in <code>", out);
        printHtmlText(out, baseline.directory);
        std::fputs("</code>", out);
    } else {
        char name[kLabelMost + 24];
        labelledName(baseline.slot, show.labels, name, sizeof name);
        printHtmlText(out, name);
        std::fputs(baseline.asked ? ", from PT_BASELINE" : ", the lowest median", out);
    }
    std::fputs(".</p>\n", out);
}

void printComparison(FILE *out, const HtmlShow &show)
{
    // One row at most for each slot, so the array cannot overflow.
    Compared rows[kSlots];
    int count = 0;
    size_t widest = 0;
    for (int slot = 0; slot < kSlots; ++slot) {
        // This test has to come before the slot's comparison is read, as the others are not filled
        // in.
        if (!comparedHere(show.figures, *show.baseline, slot))
            continue;
        Compared &row = rows[count++];
        const Comparison &c = show.comparisons[slot];
        row.slot = slot;
        labelledName(slot, show.labels, row.name, sizeof row.name);
        formatRatio(row.ratio, sizeof row.ratio, c, Format::table);
        formatP(row.p, sizeof row.p, c, Format::table);
        formatShift(row.shift, sizeof row.shift, c.shift, Format::table);
        // The longest shift text decides where the plot ends, so all rows are formatted before
        // anything is drawn.
        widest = std::strlen(row.shift) > widest ? std::strlen(row.shift) : widest;
    }
    if (count == 0)
        return;
    std::fputs("<h2>Comparison</h2>\n", out);
    printBaseline(out, show);
    // The figures beside the bars take what they need, the bars at least half.
    double right = kRight - static_cast<double>(widest) * kCharWidth - 16;
    right = right < kWidth / 2 ? kWidth / 2 : right;
    const Scale scale{shiftAxis(rows, count, show.comparisons, columnsOf(kLeft, right)), kLeft,
                      right};
    const double bottom = 4 + count * kShiftHeight + 4;
    std::fprintf(out,
                 "<figure>\n<svg class=\"shifts\" viewBox=\"0 0 %.0f %.0f\" role=\"img\" "
                 "aria-label=\"Each name's shift against its baseline, with its 95%% interval\">\n",
                 kWidth, bottom + 22);
    printTicks(out, scale, 4, bottom);
    // Zero is inside the axis by construction, so this is its true place and not a clamped end.
    // Drawn before the rows, the line lies beneath their marks.
    const double zero = scale.x(0);
    std::fprintf(out,
                 "<line class=\"zero\" x1=\"%.2f\" x2=\"%.2f\" y1=\"4\" y2=\"%.2f\"><title>no "
                 "shift</title></line>\n",
                 zero, zero, bottom);
    for (int i = 0; i < count; ++i)
        printShiftRow(out, scale, rows[i], show.comparisons[rows[i].slot],
                      4 + i * kShiftHeight);
    std::fputs("</svg>\n<figcaption>The shift of each name's durations against its baseline "
               "(the median of every difference) as a mark, its 95% interval as a bar, in ms; "
               "zero dashed.</figcaption>\n</figure>\n",
               out);
    printHtmlTableStart(out, nullptr, kCompared, kComparedCount);
    for (int i = 0; i < count; ++i) {
        const std::string_view cells[kComparedCount] = {
            rows[i].name, rows[i].ratio, rows[i].shift, rows[i].p,
            verdictText(show.comparisons[rows[i].slot].verdict, Format::table)};
        printHtmlTableRow(out, kCompared, cells, kComparedCount);
    }
    printHtmlTableEnd(out);
}

}

void printHtmlPerformance(FILE *out, const HtmlShow &show,
                          const std::string_view (*rows)[kHtmlCells], int count)
{
    // Summed over all slots and not over `rows`: two slots of four values each count as 8 records
    // even if the table is given a single row.
    long long records = 0;
    for (int slot = 0; slot < kSlots; ++slot)
        records += static_cast<long long>(show.figures[slot].count);
    printHtmlStart(out, "performance", records);
    std::fputs("<h2>Measurements</h2>\n", out);
    if (count == 0) {
        std::fputs("<p>No measurements recorded.</p>\n", out);
    } else {
        // The table functions take a plain array of Column, so the titles are copied out of their
        // pairs with the cell numbers.
        Column columns[kMeasuredCount];
        for (int i = 0; i < kMeasuredCount; ++i)
            columns[i] = kMeasured[i].column;
        printHtmlTableStart(out, "Durations in ms", columns, kMeasuredCount);
        for (int r = 0; r < count; ++r) {
            std::string_view cells[kMeasuredCount];
            for (int i = 0; i < kMeasuredCount; ++i)
                cells[i] = rows[r][kMeasured[i].cell];
            printHtmlTableRow(out, columns, cells, kMeasuredCount);
        }
        printHtmlTableEnd(out);
    }
    printBoxPlots(out, show);
    // Null comparisons mean that none was asked for; the box plots above do not depend on them.
    if (show.comparisons != nullptr)
        printComparison(out, show);
    printHtmlEnd(out);
}

}
