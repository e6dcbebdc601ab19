/*
 * Splits lines into checked fields, parses numbers strictly, and writes durations, UTC times and
 * formatted pieces into the caller's buffers. splitFields copies nothing: its fields point into
 * the line and last only as long as the line's storage. parseDecimal and parseHex share one
 * parser, which takes digits alone, without sign, blank or prefix.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace pt::perflib {

bool splitFields(std::string_view line, std::span<std::string_view> fields)
{
    size_t taken = 0;
    size_t start = 0;
    for (size_t i = 0; i <= line.size(); ++i) {
        const bool atEnd = i == line.size();
        // A blank imagined past the end closes the last field like the others.
        const char c = atEnd ? ' ' : line[i];
        if (c != ' ' && (static_cast<unsigned char>(c) < ' ' || c == '\x7f'))
            return false;
        if (c != ' ')
            continue;
        // An empty field means a leading, doubled or trailing blank; an empty line fails here too.
        if (i == start || taken == fields.size())
            return false;
        fields[taken++] = {line.data() + start, i - start};
        start = i + 1;
    }
    return taken == fields.size();
}

namespace {

int digitValue(char c, unsigned base)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Upper-case hex digits are refused as well.
    return -1;
}

bool parse(std::string_view text, unsigned base, std::uint64_t &value)
{
    if (text.empty() || text.size() > 20)
        return false;
    std::uint64_t result = 0;
    for (char c : text) {
        const int digit = digitValue(c, base);
        // Tested before multiplying, which could wrap: after 1844674407370955161 a decimal 5 still
        // fits and gives UINT64_MAX, while a 6 is refused.
        if (digit < 0 || result > (UINT64_MAX - digit) / base)
            return false;
        result = result * base + digit;
    }
    value = result;
    return true;
}

}

bool parseDecimal(std::string_view text, std::uint64_t &value)
{
    return parse(text, 10, value);
}

bool parseHex(std::string_view text, std::uint64_t &value)
{
    return parse(text, 16, value);
}

std::uint64_t now(int clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + ts.tv_nsec;
}

void formatMs(char *out, size_t size, std::uint64_t ns)
{
    // To the nearest microsecond, halves up; no sum can overflow here.
    const std::uint64_t us = ns / 1000 + (ns % 1000 >= 500);
    std::snprintf(out, size, "%llu.%03llu", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000));
}

namespace {

// The date of a day counted from 1970-01-01, in the Gregorian calendar
// (the civil-from-days method of H. Hinnant).
void dateOf(std::uint64_t day, std::uint64_t &year, unsigned &month, unsigned &dayOfMonth)
{
    // Counts from 0000-03-01, so that a leap day ends its year. Day 0 becomes 719468: era 4, day
    // 135080 of it, year 369 of the era and day 306 of that year, which is 1 January.
    const std::uint64_t z = day + 719468;
    const std::uint64_t era = z / 146097;
    const unsigned ofEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;
    const unsigned ofYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * ofYear + 2) / 153;   // months from March
    dayOfMonth = ofYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February belong to the March-based year before: 369 + 1600 + 1 = 1970.
    year = yearOfEra + era * 400 + (month <= 2);
}

}

// By hand, not gmtime_r or strftime: they load the time zone, from a
// file, which a UTC time has no use for.
void formatTime(char *out, size_t size, std::uint64_t wallNs)
{
    const std::uint64_t seconds = wallNs / 1000000000u;
    std::uint64_t year;
    unsigned month, day;
    dateOf(seconds / 86400, year, month, day);
    const unsigned inDay = static_cast<unsigned>(seconds % 86400);
    // Milliseconds are cut, not rounded, so 1999999999 ns ends in 01.999Z and no carry is needed.
    std::snprintf(out, size, "%04llu-%02u-%02uT%02u:%02u:%02u.%03uZ",
                  static_cast<unsigned long long>(year), month, day, inDay / 3600, inDay / 60 % 60,
                  inDay % 60, static_cast<unsigned>(wallNs / 1000000 % 1000));
}

void append(Text &text, const char *format, ...)
{
    if (text.full)
        return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text.data + text.used, text.size - text.used, format, args);
    va_end(args);
    // n leaves out the final NUL, so n equal to the room left is already a cut. A cut piece is not
    // counted in used, and full stops later appends from leaving a gap.
    if (n < 0 || static_cast<size_t>(n) >= text.size - text.used)
        text.full = true;
    else
        text.used += static_cast<size_t>(n);
}

}
