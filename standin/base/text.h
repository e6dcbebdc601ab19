// Parsing and formatting of the state files' fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <time.h>

namespace pt::perflib {

// Splits `line` into exactly `fields.size()` fields, each separated from
// the next by one space: the shape every writer writes. False for any
// other line: too few or too many fields, an empty field (a leading,
// trailing or doubled space), or a tab or other control character.
bool splitFields(std::string_view line, std::span<std::string_view> fields);

// A whole field of decimal digits that fits 64 bits.
bool parseDecimal(std::string_view text, std::uint64_t &value);

// A whole field of hexadecimal digits that fits 64 bits.
bool parseHex(std::string_view text, std::uint64_t &value);

// A time as nanoseconds.
std::uint64_t nanoseconds(const struct timespec &t);

// Nanoseconds on a clock.
std::uint64_t now(int clock);

// A duration's unit as printed: milliseconds with three decimals, or
// seconds with nine.
enum class Unit { ms, s };

// `ns` over `count` (0 as 1) in `unit`, exactly however large, halves
// up: a recording's own time, and a show's totals past 64 bits, means
// that end in half a unit and percentiles in hundredths.
void formatNanoseconds(char *out, size_t size, unsigned __int128 ns, std::uint64_t count,
                       Unit unit);

// Wall-clock nanoseconds as ISO 8601 UTC with milliseconds.
void formatTime(char *out, size_t size, std::uint64_t wallNs);

// A fixed-size text buffer that silently stops at its end.
struct Text {
    char *data;
    size_t size;
    size_t used = 0;
    bool full = false;
};
[[gnu::format(printf, 2, 3)]] void append(Text &text, const char *format, ...);

// Without printf, for files written on every record.
void appendText(Text &text, std::string_view piece);
void appendDecimal(Text &text, unsigned __int128 value);
// Nanoseconds as seconds with nine decimals, exactly.
void appendSeconds(Text &text, unsigned __int128 ns);

}
