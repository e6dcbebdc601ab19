#include "perf_log.h"

#include <cstdio>
#include <ctime>

#include "append.h"
#include "reading.h"
#include "replace.h"
#include "output.h"
#include "text.h"

namespace pt::perflib {
namespace {

constexpr const char *kLogFile = "perf.log";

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

// "<time> <operation> <argument> <outcome>\n", cut to fit `line`.
size_t logLine(char (&line)[512], const char *operation, const char *argument,
               const char *outcome)
{
    char when[40];
    formatTime(when, sizeof when, now(CLOCK_REALTIME));
    const int n = std::snprintf(line, sizeof line, "%s %s %s %s\n", when, operation, argument, outcome);
    return static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
}

}

int logCall(int dirFd, const char *operation, const char *argument, const char *outcome)
{
    return logCallTo(dirFd, -1, operation, argument, outcome);
}

int prepareLog(int dirFd)
{
    return prepareUnlocked(dirFd, kLogFile);
}

int logCallTo(int dirFd, int prepared, const char *operation, const char *argument,
              const char *outcome)
{
    char line[512];
    const size_t n = logLine(line, operation, argument, outcome);
    return appendPrepared(dirFd, kLogFile, prepared, {line, n});
}

namespace {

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
    cells[kLogColumnCount - 1] = line;
    return true;
}

}

int showLog(int dirFd)
{
    Format format;
    if (readFormat(format) != 0)
        return -1;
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
        return kLogUnreadable;
    if (format != Format::table)
        printListEnd(stdout, format);
    if (shown == 0 && format == Format::table)
        std::puts("The perf log is empty.");
    return 0;
}

int removeLog(int dirFd)
{
    return removeFile(dirFd, kLogFile);
}

}
