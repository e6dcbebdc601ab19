// How the shows print: an aligned table for people, JSON or CSV for
// programs, Markdown or an HTML page to share. PT_FORMAT chooses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace pt::perflib {

enum class Format { table, json, csv, markdown, html };

// PT_FORMAT, read with secure_getenv; unset or empty is the table.
// Returns 0, or -1 after one message naming the accepted values.
int readFormat(Format &format);

// A column: its table title, its JSON and CSV key, and whether it holds
// a number (right-aligned in the table, bare in JSON).
struct Column {
    const char *title;
    const char *key;
    bool number;
};

// A duration: milliseconds with three decimals in the table and HTML,
// seconds with nine in JSON, CSV and Markdown.
void formatDuration(char *out, size_t size, long double ns, Format format);

// `ns` over `count` as formatDuration prints it, exactly however large
// (halves up): totals pass 64 bits, a mean can end in half a unit, and a
// percentile comes in hundredths.
void formatExactDuration(char *out, size_t size, unsigned __int128 ns, std::uint64_t count,
                         Format format);

// `numerator` over `denominator` (not 0), both below 2^80, to six
// significant digits, halves up, as %g writes them: "1.66672", "0.5",
// "2e+17". A double would print them only approximately past 2^53.
void formatSignificant(char *out, size_t size, unsigned __int128 numerator,
                       unsigned __int128 denominator);

// The table's widths grow to fit `cells` (call once with the titles).
void widen(size_t *widths, const std::string_view *cells, int count);

// One table row; the last column is not padded, nor a cell wider than
// its column.
void printTableRow(FILE *out, const Column *columns, const size_t *widths,
                   const std::string_view *cells, int count);

// JSON: {"<list>": [ {row}, ... ]}, a cell of no text (a null view) as
// null. CSV: a header row, then one a row. Markdown: a GitHub pipe table
// of the same under the columns' titles, numbers right-aligned, each
// cell escaped as markdown.h says. HTML: a page holding the list's table.
// A JSON document of several members opens with its first list and
// closes with its last: a list that does not open follows ", ".
void printListStart(FILE *out, Format format, const char *list, const Column *columns,
                    int count, bool opens = true);
void printListRow(FILE *out, Format format, const Column *columns,
                  const std::string_view *cells, int count, bool first);
void printListEnd(FILE *out, Format format, bool closes = true);

// A JSON member after the first, up to its value: , "<key>": 
void printJsonKey(FILE *out, const char *key);

void printJsonString(FILE *out, std::string_view text);
void printCsvField(FILE *out, std::string_view text);

}
