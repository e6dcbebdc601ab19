#include "picture.h"

#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pt::perflib {
namespace {

// With fewer columns than this left for the strips there is no picture.
constexpr int kLeastStrip = 40;
// Wider terminals get a picture this wide; a line is built on the stack.
constexpr int kMostStrip = 2048;

void printStrip(FILE *out, const Axis &axis, const Box &box, size_t nameWidth)
{
    char line[kMostStrip + 1];
    const int low = axis.column(box.min);
    const int q1 = axis.column(box.q1);
    const int median = axis.column(box.median);
    const int q3 = axis.column(box.q3);
    const int high = axis.column(box.max);
    std::memset(line, ' ', static_cast<size_t>(high + 1));
    // Drawn from the weakest mark to the strongest, so that where marks
    // share a column the strongest shows.
    std::memset(line + low, '-', static_cast<size_t>(high - low + 1));
    std::memset(line + q1, '=', static_cast<size_t>(q3 - q1 + 1));
    line[low] = line[high] = '|';
    line[q1] = '[';
    line[q3] = ']';
    line[median] = 'M';
    line[high + 1] = '\0';
    std::fprintf(out, "%-*.*s  %s\n", static_cast<int>(nameWidth),
                 static_cast<int>(box.name.size()), box.name.data(), line);
}

void printAxis(FILE *out, const Axis &axis, size_t nameWidth)
{
    Tick ticks[kMostTicks];
    const int count = chooseTicks(axis, ticks);
    char line[kMostStrip + 1];
    std::memset(line, ' ', sizeof line);
    int end = 0;
    for (int i = 0; i < count; ++i) {
        std::memcpy(line + ticks[i].start, ticks[i].label, static_cast<size_t>(ticks[i].length));
        end = ticks[i].start + ticks[i].length;
    }
    line[end] = '\0';
    std::fprintf(out, "%-*s  %s\n", static_cast<int>(nameWidth), axis.log ? "log" : "linear",
                 line);
}

}

bool onTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

int terminalWidth()
{
    struct winsize size {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void printPicture(FILE *out, const Box *boxes, int count, size_t nameWidth, int width)
{
    const long long left = static_cast<long long>(width) - static_cast<long long>(nameWidth) - 2;
    if (count == 0 || left < kLeastStrip)
        return;
    const Axis axis = axisOf(boxes, count, left > kMostStrip ? kMostStrip : static_cast<int>(left));
    std::fputc('\n', out);   // apart from the table above
    for (int i = 0; i < count; ++i)
        printStrip(out, axis, boxes[i], nameWidth);
    printAxis(out, axis, nameWidth);
}

}
