/*
 * Compares what the formatters and printers produce with exact expected text. Printers write to a
 * stream in memory, whose contents come back as a string, and the table tests first run the same
 * width pass a real caller needs. Choosing a format depends on the environment, so each of those
 * cases runs in a child. Durations are checked against cases worked out by hand, then against a
 * separate integer formatter over a large set of values.
 */
#include "output.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "child.h"
#include "base/text.h"

namespace {

using namespace pt::perflib;

// What `print` writes to a stream.
template <typename Print>
std::string printed(Print print)
{
    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    print(out);
    // The buffer and its size are settled only once the stream is closed, so the close must come
    // before they are read. The buffer is then the caller's to free.
    std::fclose(out);
    // Built with the size, not up to the first NUL, as one case prints a NUL byte.
    std::string text(data, size);
    std::free(data);
    return text;
}

// The third column's title and key differ, so the expected texts show that the table prints
// titles, and JSON and CSV keys. Text at the end lets the table tests see that the last column is
// not padded.
const Column kColumns[] = {{"name", "name", false}, {"count", "count", true},
                           {"max_ms", "max_seconds", true}, {"note", "note", false}};

// Each row must have four cells, since the printers are told 4 and read that many from its data.
std::string table(const std::vector<std::vector<std::string_view>> &rows)
{
    return printed([&](FILE *out) {
        size_t widths[4] = {};
        const std::string_view titles[] = {"name", "count", "max_ms", "note"};
        widen(widths, titles, 4);
        for (const auto &row : rows)
            widen(widths, row.data(), 4);
        printTableRow(out, kColumns, widths, titles, 4);
        for (const auto &row : rows)
            printTableRow(out, kColumns, widths, row.data(), 4);
    });
}

TEST(Output, TableColumnsFollowTheWidestCell)
{
    // Numbers right-aligned, text left-aligned, two blanks between columns.
    EXPECT_EQ(table({{"trace1", "2", "123456789.012", "a b"}, {"sample", "100000", "0.001", "-"}}),
              "name     count         max_ms  note\n"
              "trace1       2  123456789.012  a b\n"
              "sample  100000          0.001  -\n");
    // Here the titles are the widest cells and alone set the widths.
    EXPECT_EQ(table({{"t", "1", "1", "n"}}),
              "name  count  max_ms  note\n"
              "t         1       1  n\n");
}

TEST(Output, FormatsAreChosenByName)
{
    struct Case {
        const char *value;   // nullptr: unset
        int result;
        Format format;
    };
    // Matching is exact: capitals and a trailing blank are refused like an unknown name.
    const Case cases[] = {
        {nullptr, 0, Format::table}, {"", 0, Format::table},   {"table", 0, Format::table},
        {"json", 0, Format::json},   {"csv", 0, Format::csv},  {"markdown", 0, Format::markdown},
        {"html", 0, Format::html},     {"JSON", -1, Format::table},
        {"json ", -1, Format::table}, {"xml", -1, Format::table},
    };
    for (const Case &c : cases) {
        const pt::test::Outcome outcome = pt::test::runInChild([&] {
            if (c.value == nullptr)
                unsetenv("PT_FORMAT");
            else
                setenv("PT_FORMAT", c.value, 1);
            // Starts as something other than the table, so the unset and empty cases pass only if
            // readFormat writes its default.
            Format format = Format::csv;
            const int result = readFormat(format);
            // The format is compared only on success, so the one given in the failing cases is not
            // checked.
            return result == c.result && (result != 0 || format == c.format) ? 0 : 1;
        });
        const char *shown = c.value ? c.value : "(unset)";
        EXPECT_EQ(outcome.status, 0) << shown;
        EXPECT_EQ(outcome.out, "") << shown;
        EXPECT_EQ(outcome.err, c.result == 0 ? ""
                                             : "libpt: PT_FORMAT is not one of table, json, csv, "
                                               "markdown, html\n")
            << shown;
    }
}

TEST(Output, DurationsAreMillisecondsInTheTableAndSecondsElsewhere)
{
    struct Case {
        long double ns;
        const char *table, *json;
    };
    // 1234567 and 1234499 ns fall on either side of half a microsecond, giving 1.235 and 1.234.
    // The fraction in 4078189.333 is dropped at whole nanoseconds. The last value is the largest
    // below 2^64, where formatDuration changes to its other branch.
    const Case cases[] = {
        {0, "0.000", "0.000000000"},
        {1234567, "1.235", "0.001234567"},
        {1234499, "1.234", "0.001234499"},
        {4078189.333L, "4.078", "0.004078189"},
        {18446744073709551615.0L, "18446744073709.552", "18446744073.709551615"},
    };
    for (const Case &c : cases) {
        char text[64];
        formatDuration(text, sizeof text, c.ns, Format::table);
        EXPECT_STREQ(text, c.table);
        formatDuration(text, sizeof text, c.ns, Format::json);
        EXPECT_STREQ(text, c.json);
    }
}

TEST(Output, JsonAndCsvQuoteWhatTheyMust)
{
    struct Case {
        std::string_view text;
        const char *json;
        std::string_view csv;
    };
    // The explicit length 8 keeps the NUL and what follows it in the view. In the case starting
    // with c3, that byte lacks its continuation, and ed a0 80 would encode a surrogate, so all
    // four bytes are escaped one by one while the comma and quote between and after them are
    // treated as usual.
    const Case cases[] = {
        {"trace5", "\"trace5\"", "trace5"},
        {"f(int, char)", "\"f(int, char)\"", "\"f(int, char)\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\"", "\"say \"\"hi\"\"\""},
        {"back\\slash", "\"back\\\\slash\"", "back\\slash"},
        {"two\nlines\r", "\"two\\u000alines\\u000d\"", "\"two\nlines\r\""},
        // RFC 4180 readers end a record at a CR alone too.
        {"lone\rcr", "\"lone\\u000dcr\"", "\"lone\rcr\""},
        {std::string_view("nul\0tab\t", 8), "\"nul\\u0000tab\\u0009\"",
         std::string_view("nul\0tab\t", 8)},
        {"", "\"\"", ""},
        // Valid UTF-8 as it is, C1 controls included; each other byte as
        // the text \xHH, which reads as an original "\xff" would.
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"/srv/\xff", "\"/srv/\\\\xff\"", "/srv/\\xff"},
        {"/srv/\\xff", "\"/srv/\\\\xff\"", "/srv/\\xff"},
        {"\xc3,\xed\xa0\x80\"", "\"\\\\xc3,\\\\xed\\\\xa0\\\\x80\\\"\"",
         "\"\\xc3,\\xed\\xa0\\x80\"\"\""},
        {"\xc2\x9b", "\"\xc2\x9b\"", "\xc2\x9b"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(printed([&](FILE *out) { printJsonString(out, c.text); }), c.json) << c.text;
        EXPECT_EQ(printed([&](FILE *out) { printCsvField(out, c.text); }), c.csv) << c.text;
    }
}

TEST(Output, ListsAreOneDocumentOrAHeaderAndRows)
{
    // "a,b" needs quotes in CSV for its comma. The empty note is a view with a pointer, so JSON
    // prints it as "" and not as null.
    const std::vector<std::vector<std::string_view>> rows{{"a,b", "1", "0.5", "x"},
                                                          {"c", "2", "1.25", ""}};
    for (Format format : {Format::json, Format::csv}) {
        const std::string text = printed([&](FILE *out) {
            printListStart(out, format, "rows", kColumns, 4);
            for (size_t i = 0; i < rows.size(); ++i)
                printListRow(out, format, kColumns, rows[i].data(), 4, i == 0);
            printListEnd(out, format);
        });
        if (format == Format::json)
            EXPECT_EQ(text, "{\"rows\": [\n"
                            "  {\"name\": \"a,b\", \"count\": 1, \"max_seconds\": 0.5, \"note\": \"x\"},\n"
                            "  {\"name\": \"c\", \"count\": 2, \"max_seconds\": 1.25, \"note\": \"\"}\n"
                            "]}\n");
        else
            EXPECT_EQ(text, "name,count,max_seconds,note\r\n\"a,b\",1,0.5,x\r\nc,2,1.25,\r\n");
    }
    // With no rows the start and end alone must still make a whole JSON document.
    EXPECT_EQ(printed([](FILE *out) {
                  printListStart(out, Format::json, "rows", kColumns, 4);
                  printListEnd(out, Format::json);
              }),
              "{\"rows\": [\n]}\n");
}

// Totals past 64 bits and means that end in half a unit print exactly,
// halves up, in each format's unit.
TEST(Output, ExactDurations)
{
    // Held in 128 bits so that the products below do not wrap.
    const unsigned __int128 max = UINT64_MAX;
    // 2999 over 2 shows that rounding happens once, from the exact value: 1499.5 ns is 0.001 ms,
    // but rounded to 1500 ns first it would come out as 0.002. 7 * max over 7 has a total past 64
    // bits and a mean that fits.
    const struct {
        unsigned __int128 ns;
        std::uint64_t count;
        const char *table, *seconds;
    } cases[] = {
        {7 * max, 1, "129127208515966.861", "129127208515.966861305"},
        {7 * max, 7, "18446744073709.552", "18446744073.709551615"},
        {2 * max - 3, 2, "18446744073709.552", "18446744073.709551614"},   // ...613.5 ns
        {3, 2, "0.000", "0.000000002"},   // 1.5 ns
        {1, 2, "0.000", "0.000000001"},   // 0.5 ns
        {2999, 2, "0.001", "0.000001500"},   // 1499.5 ns
        {3001, 2, "0.002", "0.000001501"},   // 1500.5 ns
        {1, 3, "0.000", "0.000000000"},
        {0, 1, "0.000", "0.000000000"},
        {999999999999, 1, "1000000.000", "999.999999999"},
    };
    for (const auto &c : cases) {
        char cell[48];
        formatExactDuration(cell, sizeof cell, c.ns, c.count, Format::table);
        EXPECT_STREQ(cell, c.table) << c.seconds;
        for (Format format : {Format::json, Format::csv}) {
            formatExactDuration(cell, sizeof cell, c.ns, c.count, format);
            EXPECT_STREQ(cell, c.seconds) << c.table;
        }
    }
}

// The recording's milliseconds as they were, before the show's formatter
// served both.
void formatMs(char *out, size_t size, std::uint64_t ns)
{
    // Adds the carry after dividing, since adding 500 to ns first would wrap near UINT64_MAX.
    // 999500 ns gives 999 + 1 = 1000 us, printed as "1.000".
    const std::uint64_t us = ns / 1000 + (ns % 1000 >= 500);
    std::snprintf(out, size, "%llu.%03llu", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000));
}

// The recording's milliseconds ("Measurement 5: 1.913 ms") are the
// show's, and what they were, on every value tried: each remainder near
// the carries into whole milliseconds and near 2^63 and 2^64, and
// pseudo-random values of every magnitude.
TEST(Output, TheRecordingsMillisecondsAreTheShows)
{
    std::vector<std::uint64_t> values{0, 499, 500, 999499, 999500, std::uint64_t{1} << 63, UINT64_MAX};
    // The second anchor lies 1001 below the maximum, so the last value made from it, anchor +
    // 1001, is exactly UINT64_MAX.
    std::vector<std::uint64_t> anchors{std::uint64_t{1} << 63, UINT64_MAX - 1001};
    // The loop stops after 10^18. 10^19 still fits in 64 bits but ten times that does not, so it
    // is added by hand below.
    for (std::uint64_t power = 1000; power <= 10000000000000000000u / 10; power *= 10)
        anchors.push_back(power);
    anchors.push_back(10000000000000000000u);
    for (std::uint64_t anchor : anchors)
        for (std::uint64_t d = 0; d <= 2002; ++d)
            values.push_back(anchor - 1001 + d);
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 random(23);
    for (int i = 0; i < 200000; ++i)
        values.push_back(random() >> (random() % 64));
    for (std::uint64_t ns : values) {
        // Both formatters are held to the same reference text, so they also agree with each other.
        // The assertions stop at the first value that differs, which is printed with the failure.
        char was[32], recorded[32], shown[48];
        formatMs(was, sizeof was, ns);
        formatNanoseconds(recorded, sizeof recorded, ns, 1, Unit::ms);
        formatExactDuration(shown, sizeof shown, ns, 1, Format::table);
        ASSERT_STREQ(recorded, was) << ns;
        ASSERT_STREQ(shown, was) << ns;
    }
}

}
