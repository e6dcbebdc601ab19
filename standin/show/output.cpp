/*
 * Turns figures into text cells and writes them as an aligned table, JSON, CSV, Markdown or HTML,
 * as PT_FORMAT picks. A caller formats its numbers into its own buffers, then passes views of them
 * to the table functions or to the list functions. For the table, widths must be final before the
 * first row, and the flags that fitTable sets are the ones printTableRow and printLeftOut read.
 * For a list, the calls are start, rows, end. Nothing is kept between calls: widths, flags and the
 * place in a JSON document are the caller's to track.
 */
#include "output.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "html.h"
#include "markdown.h"
#include "base/report.h"
#include "base/text.h"
#include "base/utf8.h"

namespace pt::perflib {
namespace {

struct Named {
    const char *name;
    Format format;
};

// The error message in readFormat repeats these names by hand, so a format added here must be
// added there too.
constexpr Named kFormats[] = {
    {"table", Format::table},
    {"json", Format::json},
    {"csv", Format::csv},
    {"markdown", Format::markdown},
    {"html", Format::html},
};

// What people read is in ms; what programs read, in seconds.
bool inMilliseconds(Format format)
{
    return format == Format::table || format == Format::html;
}

void pad(FILE *out, size_t count)
{
    // Tested before the decrement, so a count of 0 writes nothing.
    while (count-- > 0)
        std::fputc(' ', out);
}

// An empty cell may have no data at all (a null cell), which fwrite must
// not be handed.
void putText(FILE *out, std::string_view text)
{
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), out);
}

}

int readFormat(Format &format)
{
    // Set before anything can fail, so the caller holds a valid format whatever is returned.
    format = Format::table;
    // secure_getenv gives null in a set-user-ID program, which then prints the table as if the
    // variable were unset.
    const char *value = secure_getenv("PT_FORMAT");
    if (value == nullptr || *value == '\0')
        return 0;
    for (const Named &f : kFormats)
        if (std::strcmp(value, f.name) == 0) {
            format = f.format;
            return 0;
        }
    // The value itself is not echoed: it may hold anything.
    return fail("PT_FORMAT is not one of table, json, csv, markdown, html");
}

void formatDuration(char *out, size_t size, long double ns, Format format)
{
    const bool table = inMilliseconds(format);
    // From 2^64 up the cast below would be undefined, so such values are divided as long double
    // instead.
    if (ns >= 18446744073709551616.0L) {   // past 64 bits: beyond any single record
        std::snprintf(out, size, table ? "%.3Lf" : "%.9Lf", ns / (table ? 1e6L : 1e9L));
        return;
    }
    // Rounded to whole units first, so that whole nanoseconds print exactly.
    const unsigned long long scale = table ? 1000 : 1000000000;
    // In the table, 1234567 ns is 1234.567 us, rounded to 1235 units and split into 1 and 235:
    // "1.235". The zero padding of the remainder keeps 1005 units from reading as "1.5".
    const unsigned long long units = static_cast<unsigned long long>(
        roundl(table ? ns / 1000 : ns));
    std::snprintf(out, size, table ? "%llu.%03llu" : "%llu.%09llu", units / scale,
                  units % scale);
}

void formatExactDuration(char *out, size_t size, unsigned __int128 ns, std::uint64_t count,
                         Format format)
{
    formatNanoseconds(out, size, ns, count, inMilliseconds(format) ? Unit::ms : Unit::s);
}

// Finds the decimal exponent, scales the ratio to a six-digit integer, then sets the point among
// those digits. For 5 over 3 the exponent is 0, the digits are (2 * 500000 + 3) / 6 = 166667, and
// the text is "1.66667".
void formatSignificant(char *out, size_t size, unsigned __int128 numerator,
                       unsigned __int128 denominator)
{
    Text text{out, size};
    // Zero has no decimal exponent: the loop that scales small ratios up would never end on it.
    if (numerator == 0) {
        appendText(text, "0");
    } else {
        // The decimal exponent: 10^exponent <= numerator / denominator < 10^(exponent + 1).
        int exponent = 0;
        if (numerator >= denominator) {
            // Dividing the numerator, rather than multiplying the denominator, keeps the test from
            // overflowing. 1234 over 1 passes at 10, 100 and 1000, so its exponent is 3.
            for (unsigned __int128 power = 10; numerator / power >= denominator; power *= 10)
                ++exponent;
        } else {
            // 1 over 200 takes three steps, 1 to 1000, so its exponent is -3.
            for (unsigned __int128 scaled = numerator; scaled < denominator; scaled *= 10)
                --exponent;
        }
        // The ratio times 10^(5 - exponent): six digits, rounded halves up.
        // Neither product passes 10^6 times the larger operand.
        unsigned __int128 top = numerator, bottom = denominator;
        for (int i = exponent; i < 5; ++i)
            top *= 10;
        for (int i = 5; i < exponent; ++i)
            bottom *= 10;
        // Adding half of the divisor first turns the truncating division into rounding with halves
        // up.
        unsigned long long digits = static_cast<unsigned long long>((2 * top + bottom) / (2 * bottom));
        // 9999995 over 10 is 999999.5, which rounds to 1000000 and must become 100000 with
        // exponent 6, printed "1e+06".
        if (digits == 1000000) {   // rounded up to the next power of ten
            digits = 100000;
            ++exponent;
        }
        char six[8];
        std::snprintf(six, sizeof six, "%06llu", digits);
        int shown = 6;   // %g drops trailing zeros
        while (shown > 1 && six[shown - 1] == '0')
            --shown;
        // Tested after the rounding, which may have raised the exponent past the limit.
        if (exponent < -4 || exponent >= 6) {
            append(text, "%c", six[0]);
            if (shown > 1)
                append(text, ".%.*s", shown - 1, six + 1);
            append(text, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
        } else if (exponent >= 0) {
            // The whole part takes its digits from all six, not from those shown: 100 has one
            // digit shown but needs its two zeros.
            append(text, "%.*s", exponent + 1, six);
            if (shown > exponent + 1)
                append(text, ".%.*s", shown - exponent - 1, six + exponent + 1);
        } else {
            // The exponent is -4 at the lowest here, so at most three zeros are taken. For -3 and
            // the digit 5 this gives "0.005".
            append(text, "0.%.*s%.*s", -exponent - 1, "0000", shown, six);
        }
    }
    // Ends the text in the last byte if it filled the buffer; size must not be 0.
    out[text.used < size ? text.used : size - 1] = '\0';
}

// Widths only grow, so they must start at zero, and titles and rows may come in either order.
void widen(size_t *widths, const std::string_view *cells, int count)
{
    for (int i = 0; i < count; ++i)
        if (cells[i].size() > widths[i])
            widths[i] = cells[i].size();
}

void printTableRow(FILE *out, const Column *columns, const size_t *widths,
                   const std::string_view *cells, int count, const bool *hidden)
{
    // The last column shown, not the last there is: with the end hidden, the text before it would
    // otherwise trail blanks.
    int last = count - 1;
    while (last > 0 && hidden != nullptr && hidden[last])
        --last;
    bool first = true;
    for (int i = 0; i <= last; ++i) {
        if (hidden != nullptr && hidden[i])
            continue;
        // A cell wider than its column runs on unpadded.
        const size_t gap = widths[i] > cells[i].size() ? widths[i] - cells[i].size() : 0;
        // Written before each shown cell but the first, so a hidden column leaves no double gap.
        if (!first)
            std::fputs("  ", out);
        first = false;
        if (columns[i].number)
            pad(out, gap);
        putText(out, cells[i]);
        if (!columns[i].number && i < last)
            pad(out, gap);
    }
    std::fputc('\n', out);
}

size_t tableWidth(const size_t *widths, int count, const bool *hidden)
{
    size_t width = 0;
    int shown = 0;
    for (int i = 0; i < count; ++i)
        if (hidden == nullptr || !hidden[i]) {
            width += widths[i];
            ++shown;
        }
    // Two blanks for each gap, as printTableRow writes them: widths 6, 6, 13 and 4 make 29 + 6 =
    // 35. With no column shown, the subtraction would wrap.
    return shown > 1 ? width + 2 * static_cast<size_t>(shown - 1) : width;
}

// Hides columns in the given order until the table fits, measuring again after each. Columns
// absent from the order stay, so the table may still be too wide at the end. The flags must come
// in cleared for the count returned to be right.
int fitTable(const size_t *widths, int count, const int *order, int orderCount, int width,
             bool *hidden)
{
    int hid = 0;
    for (int i = 0; i < orderCount && tableWidth(widths, count, hidden) > static_cast<size_t>(width);
         ++i) {
        hidden[order[i]] = true;
        ++hid;
    }
    return hid;
}

// Fills each line greedily and shrinks runs of blanks to one. A word longer than the width gets
// its own line uncut, and a width of 0 or less means no wrapping.
void printWrapped(FILE *out, const char *text, int width)
{
    size_t used = 0;   // columns on the line so far
    while (*text != '\0') {
        const size_t word = std::strcspn(text, " ");
        // The 1 is the blank before the word: at width 10, with 9 columns used, a word of 2 needs
        // 12 and moves down.
        if (used > 0 && width > 0 && used + 1 + word > static_cast<size_t>(width)) {
            std::fputc('\n', out);
            used = 0;
        } else if (used > 0) {
            std::fputc(' ', out);
            ++used;
        }
        std::fwrite(text, 1, word, out);
        used += word;
        text += word;
        text += std::strspn(text, " ");
    }
    std::fputc('\n', out);
}

void printLeftOut(FILE *out, int width, const char *const *names, const int *order,
                  int orderCount, const bool *hidden)
{
    constexpr const char *kWhere = "PT_FORMAT=json has every figure";
    char line[256];
    Text text{line, sizeof line};
    append(text, "not shown at %d columns:", width);
    const char *separator = " ";
    for (int i = 0; i < orderCount; ++i)
        if (hidden[order[i]]) {
            append(text, "%s%s", separator, names[order[i]]);
            separator = ", ";
        }
    appendText(text, ";");
    // Remembers where the list ends, so the line can be cut back there if the pointer to JSON does
    // not fit.
    const size_t listed = text.used;
    append(text, " %s", kWhere);
    line[text.used < sizeof line ? text.used : sizeof line - 1] = '\0';
    if (width <= 0 || text.used <= static_cast<size_t>(width)) {
        std::fprintf(out, "%s\n", line);
        return;
    }
    // Too long for one line: where to find the rest on a line of its own.
    line[listed < sizeof line ? listed : sizeof line - 1] = '\0';
    printWrapped(out, line, width);
    std::fprintf(out, "%s\n", kWhere);
}

namespace {

// `text` kept UTF-8 whatever bytes a path or name holds: each valid
// sequence past ASCII as it is, each byte outside one as the text
// "\xHH", its backslash as the format writes one; `ascii` writes the
// ASCII bytes.
template <typename Ascii>
void putUtf8(FILE *out, std::string_view text, const char *backslash, Ascii ascii)
{
    for (size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        const size_t length = utf8Length(text, at);
        if (length == 0)
            std::fprintf(out, "%sx%02x", backslash, byte);
        else if (byte >= 0x80)
            std::fwrite(text.data() + at, 1, length, out);
        else
            ascii(text[at]);
        // A bad byte moves on by one only, so the byte after it is tried as the start of its own
        // sequence.
        at += length == 0 ? 1 : length;
    }
}

}

void printJsonString(FILE *out, std::string_view text)
{
    std::fputc('"', out);
    // Two backslashes reach the stream, which a JSON reader takes as one, so byte ff is read back
    // as the text \xff.
    putUtf8(out, text, "\\\\", [out](char c) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            std::fprintf(out, "\\%c", c);
        else if (u < 0x20 || u == 0x7f)
            std::fprintf(out, "\\u%04x", u);
        else
            std::fputc(c, out);
    });
    std::fputc('"', out);
}

// RFC 4180: quoted when it holds a comma, a quote or a line break, with
// quotes doubled.
void printCsvField(FILE *out, std::string_view text)
{
    // Decided on the raw text; this holds for what is written, since a \xHH escape adds no comma,
    // quote or line break.
    const bool quoted = text.find_first_of(",\"\r\n") != std::string_view::npos;
    if (quoted)
        std::fputc('"', out);
    putUtf8(out, text, "\\", [out](char c) {
        if (c == '"')
            std::fputc('"', out);
        std::fputc(c, out);
    });
    if (quoted)
        std::fputc('"', out);
}

// The key is written unescaped, so it must hold no quote, backslash or control character.
void printJsonKey(FILE *out, const char *key)
{
    std::fprintf(out, ", \"%s\": ", key);
}

void printListStart(FILE *out, Format format, const char *list, const Column *columns,
                    int count, bool opens)
{
    if (format == Format::html) {
        printHtmlStart(out, list, -1);
        printHtmlTableStart(out, nullptr, columns, count);
        return;
    }
    if (format == Format::markdown) {
        printMarkdownHeader(out, columns, count);
        return;
    }
    if (format == Format::json) {
        // A list that does not open needs the one before it ended with `closes` false, which
        // leaves the object open.
        if (opens)
            std::fprintf(out, "{\"%s\": ", list);
        else
            printJsonKey(out, list);
        std::fputc('[', out);
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            std::fputc(',', out);
        printCsvField(out, columns[i].key);
    }
    std::fputs("\r\n", out);
}

void printListRow(FILE *out, Format format, const Column *columns,
                  const std::string_view *cells, int count, bool first)
{
    if (format == Format::html) {
        printHtmlTableRow(out, columns, cells, count);
        return;
    }
    if (format == Format::markdown) {
        printMarkdownRow(out, cells, count);
        return;
    }
    if (format == Format::json) {
        // The comma comes before a row, so the writer need not know which row is the last.
        std::fputs(first ? "\n  {" : ",\n  {", out);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                std::fputs(", ", out);
            std::fprintf(out, "\"%s\": ", columns[i].key);
            // Null is told by the pointer, not the length: an empty text cell still prints as "".
            // The test comes before the number case, which would write nothing and break the JSON.
            if (cells[i].data() == nullptr)
                std::fputs("null", out);
            else if (columns[i].number)
                putText(out, cells[i]);
            else
                printJsonString(out, cells[i]);
        }
        std::fputc('}', out);
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            std::fputc(',', out);
        printCsvField(out, cells[i]);
    }
    std::fputs("\r\n", out);
}

void printListEnd(FILE *out, Format format, bool closes)
{
    // Only HTML and JSON have anything to close; CSV and Markdown end with their last row.
    if (format == Format::html) {
        printHtmlTableEnd(out);
        printHtmlEnd(out);
    }
    if (format == Format::json)
        std::fputs(closes ? "\n]}\n" : "\n]", out);
}

}
