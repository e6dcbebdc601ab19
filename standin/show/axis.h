// A picture's axis, shared by the terminal's strips and the HTML page's
// SVG: its ends from the boxes drawn, and ticks labelled in ms, no two
// labels meeting within its columns of text.
#pragma once

#include <cmath>
#include <cstddef>
#include <string_view>

namespace pt::perflib {

struct Box {
    std::string_view name;
    long double min, q1, median, q3, max;   // nanoseconds
};

inline constexpr int kMostTicks = 64;
inline constexpr size_t kLabel = 32;

struct Axis {
    bool log = false;
    long double low = 0;    // ends in ns, or in log10 ns on a log axis
    long double high = 1;
    int columns = 0;        // the axis's width in characters of its labels

    long double at(long double ns) const { return log ? log10l(ns < 1 ? 1 : ns) : ns; }

    // Where `ns` lies, from 0 at the low end to 1 at the high end.
    long double fraction(long double ns) const { return (at(ns) - low) / (high - low); }

    int column(long double ns) const
    {
        const long double c = roundl(fraction(ns) * (columns - 1));
        return c < 0 ? 0 : c > columns - 1 ? columns - 1 : static_cast<int>(c);
    }
};

// Logarithmic where the largest max passes 100 times the smallest min;
// around the one value where all are equal. `count` is at least 1.
Axis axisOf(const Box *boxes, int count, int columns);

struct Tick {
    long double ns;
    char label[kLabel];
    int start = 0;   // the label's first column
    int length = 0;
};

// Ticks at round values, at least three where the columns allow, each
// label placed in the columns; the last carries " ms". Returns how many.
int chooseTicks(const Axis &axis, Tick *ticks);

}
