#include "text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace pt::perflib {

// A show runs these over every record, so they are kept tight.
bool splitFields(std::string_view line, std::span<std::string_view> fields)
{
    const char *start = line.data();
    const char *const end = start + line.size();
    size_t taken = 0;
    for (const char *p = start;; ++p) {
        const unsigned char c = p == end ? ' ' : static_cast<unsigned char>(*p);
        if (c > ' ' && c != 0x7f)
            continue;
        if (c != ' ' || p == start || taken == fields.size())
            return false;
        fields[taken++] = {start, static_cast<size_t>(p - start)};
        if (p == end)
            return taken == fields.size();
        start = p + 1;
    }
}

bool parseDecimal(std::string_view text, std::uint64_t &value)
{
    if (text.empty() || text.size() > 20)
        return false;
    std::uint64_t result = 0;
    for (char c : text) {
        const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
        if (digit > 9)
            return false;
        // Nineteen digits always fit: only a twentieth can overflow.
        if (text.size() < 20)
            result = result * 10 + digit;
        else if (__builtin_mul_overflow(result, 10u, &result)
                 || __builtin_add_overflow(result, digit, &result))
            return false;
    }
    value = result;
    return true;
}

bool parseHex(std::string_view text, std::uint64_t &value)
{
    if (text.empty() || text.size() > 20)
        return false;
    std::uint64_t result = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
        if (result >> 60 != 0)
            return false;
        result = result << 4 | digit;
    }
    value = result;
    return true;
}

std::uint64_t nanoseconds(const struct timespec &t)
{
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u
           + static_cast<std::uint64_t>(t.tv_nsec);
}

std::uint64_t now(int clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return nanoseconds(ts);
}

namespace {

// The date of a day counted from 1970-01-01, in the Gregorian calendar
// (the civil-from-days method of H. Hinnant).
void dateOf(std::uint64_t day, std::uint64_t &year, unsigned &month, unsigned &dayOfMonth)
{
    const std::uint64_t z = day + 719468;
    const std::uint64_t era = z / 146097;
    const unsigned ofEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (ofEra - ofEra / 1460 + ofEra / 36524 - ofEra / 146096) / 365;
    const unsigned ofYear = ofEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * ofYear + 2) / 153;   // months from March
    dayOfMonth = ofYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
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
    if (n < 0 || static_cast<size_t>(n) >= text.size - text.used)
        text.full = true;
    else
        text.used += static_cast<size_t>(n);
}

void appendText(Text &text, std::string_view piece)
{
    if (text.full || piece.empty())   // an empty piece may have no data to copy
        return;
    // One byte stays free, as append leaves room for its terminator.
    if (piece.size() >= text.size - text.used) {
        text.full = true;
        return;
    }
    std::memcpy(text.data + text.used, piece.data(), piece.size());
    text.used += piece.size();
}

namespace {

// `value` in decimal, right-aligned at the end of `digits`.
std::string_view decimal(char (&digits)[40], unsigned __int128 value)
{
    char *p = digits + sizeof digits;
    // 128-bit division is slow; most values fit 64 bits.
    for (; value > UINT64_MAX; value /= 10)
        *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    std::uint64_t low = static_cast<std::uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + low % 10);
        low /= 10;
    } while (low != 0);
    return {p, static_cast<size_t>(digits + sizeof digits - p)};
}

}

void appendDecimal(Text &text, unsigned __int128 value)
{
    char digits[40];
    appendText(text, decimal(digits, value));
}

namespace {

// `units` of 1/`scale` (1000 or 10^9) as a decimal with three or nine places.
void appendPlaces(Text &text, unsigned __int128 units, std::uint64_t scale)
{
    appendDecimal(text, units / scale);
    char digits[40];
    const std::string_view fraction = decimal(digits, units % scale + scale);
    appendText(text, ".");
    // Past the leading 1 that kept the zeros.
    appendText(text, {fraction.data() + 1, fraction.size() - 1});
}

}

void appendSeconds(Text &text, unsigned __int128 ns)
{
    appendPlaces(text, ns, 1000000000u);
}

void formatNanoseconds(char *out, size_t size, unsigned __int128 ns, std::uint64_t count,
                       Unit unit)
{
    if (size == 0)
        return;
    const bool ms = unit == Unit::ms;
    const unsigned __int128 divisor = static_cast<unsigned __int128>(count == 0 ? 1 : count)
                                      * (ms ? 1000 : 1);
    const unsigned __int128 rest = ns % divisor;
    Text text{out, size};
    appendPlaces(text, ns / divisor + (rest >= divisor - rest), ms ? 1000 : 1000000000u);
    out[text.used < size ? text.used : size - 1] = '\0';
}

}
