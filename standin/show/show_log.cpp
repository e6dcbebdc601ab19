#include "show_log.h"

#include <cstdio>
#include <string_view>

#include "output.h"
#include "state/perf_log.h"
#include "state/reading.h"

namespace pt::perflib {
namespace {

// Two digits at `at` as a number from `low` to `high`.
bool twoDigits(std::string_view text, size_t at, int low, int high)
{
    const int value = (text[at] - '0') * 10 + (text[at + 1] - '0');
    return value >= low && value <= high;
}

// A time as the log writes it, "2026-01-02T03:04:05.678Z", and one that
// can be: a month, a day, an hour of the clock.
bool logTime(std::string_view text)
{
    constexpr std::string_view shape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == 'd' ? text[i] < '0' || text[i] > '9' : text[i] != shape[i])
            return false;
    // Second 60 is a leap second's.
    return twoDigits(text, 5, 1, 12) && twoDigits(text, 8, 1, 31) && twoDigits(text, 11, 0, 23)
           && twoDigits(text, 14, 0, 59) && twoDigits(text, 17, 0, 60);
}

// Shown lines are ours: a time stamp first, printable ASCII throughout,
// so a foreign file cannot send control sequences to the terminal.
bool plainLogLine(std::string_view line)
{
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || !logTime({line.data(), space}))
        return false;
    for (char c : line)
        if (c < ' ' || c > '~')
            return false;
    return true;
}

constexpr Column kLogColumns[] = {
    {"time", "time", false},
    {"operation", "operation", false},
    {"argument", "argument", false},
    {"outcome", "outcome", false},
};
constexpr int kLogColumnCount = sizeof kLogColumns / sizeof kLogColumns[0];

// "<time> <operation> <argument> <outcome>", the outcome in words.
bool logFields(std::string_view line, std::string_view (&cells)[kLogColumnCount])
{
    for (int i = 0; i + 1 < kLogColumnCount; ++i) {
        const size_t space = line.find(' ');
        if (space == 0 || space == std::string_view::npos)
            return false;
        cells[i] = {line.data(), space};
        line.remove_prefix(space + 1);
    }
    // The outcome is words with one blank between them: no empty field.
    if (line.empty() || line.front() == ' ' || line.back() == ' '
        || line.find("  ") != std::string_view::npos)
        return false;
    cells[kLogColumnCount - 1] = line;
    return true;
}

}

Shown showLog(int dirFd)
{
    Format format;
    if (readFormat(format) != 0)
        return Shown::Failed;
    if (format != Format::table)
        printListStart(stdout, format, "log", kLogColumns, kLogColumnCount);
    size_t shown = 0;
    const int result = readLines(dirFd, kLogFile, [&](std::string_view line) {
        std::string_view cells[kLogColumnCount];
        if (!plainLogLine(line) || !logFields(line, cells))
            return false;
        if (format == Format::table)
            std::printf("%.*s\n", static_cast<int>(line.size()), line.data());
        else
            printListRow(stdout, format, kLogColumns, cells, kLogColumnCount, shown == 0);
        ++shown;
        return true;
    });
    // Left open after a read error: a parser must not take the rows
    // shown for the whole log.
    if (result != 0)
        return Shown::LogUnreadable;
    if (format != Format::table)
        printListEnd(stdout, format);
    if (shown == 0 && format == Format::table)
        std::puts("The perf log is empty.");
    return Shown::Whole;
}

}
