// fpShowPerformance's comparison against a baseline, checked by SciPy,
// and its picture, read back from a real terminal (tmux).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "standin_fixture.h"
#include "tmux_screen.h"

namespace {

using namespace pt::test;
using Strings = std::vector<std::string>;

class Compare : public StandInFixture {
protected:
    void SetUp() override
    {
        StandInFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    }

    Outcome show(const Strings &settings) const
    {
        Strings environment = env();
        environment.insert(environment.end(), settings.begin(), settings.end());
        return runProgram(PT_BINARY, {"fpShowPerformance"}, environment,
                          [this] { return cwd_.empty() ? 0 : chdir(cwd_.c_str()); });
    }

    void records(const std::string &text) const
    {
        ASSERT_EQ(writeFile(state_ + "/records", text), 0);
    }

    // The JSON of the show against `baseline` (none: the lowest median),
    // checked by compare_check.py against the records; its findings.
    Outcome checked(const std::string &text, const std::string &baseline) const
    {
        const std::string recordsPath = dir_ + "/records.copy";
        EXPECT_EQ(writeFile(recordsPath, text), 0);
        const Outcome shown = show({"PT_FORMAT=json", "PT_BASELINE=" + baseline});
        EXPECT_EQ(shown.err, "") << baseline;
        const std::string json = dir_ + "/shown.json";
        EXPECT_EQ(writeFile(json, shown.out), 0);
        Outcome found = runProgram(
            kPython,
            {"python3", PT_SOURCE_DIR "/tests/compare_check.py", recordsPath, json, baseline},
            {"PATH=/usr/bin:/bin"});
        found.out += shown.out;
        return found;
    }

    // The show in Markdown with `settings`, as cmark-gfm reads it back,
    // checked by markdown_check.py against the piped table and JSON of
    // the same records; `before` is the baseline directory, if any, and
    // `labels` the labels by full name. Status 77: no cmark-gfm.
    Outcome markdownChecked(const Strings &settings, const std::string &baseline = "",
                            const std::string &before = "", const std::string &labels = "") const
    {
        Strings markdown = settings, json = settings;
        markdown.push_back("PT_FORMAT=markdown");
        json.push_back("PT_FORMAT=json");
        const std::string paths[] = {dir_ + "/shown.md", dir_ + "/shown.json",
                                     dir_ + "/shown.table", dir_ + "/before.table"};
        const Outcome shown = show(markdown);
        EXPECT_EQ(writeFile(paths[0], shown.out), 0);
        EXPECT_EQ(writeFile(paths[1], show(json).out), 0);
        EXPECT_EQ(writeFile(paths[2], show(settings).out), 0);
        Strings argv{"python3", PT_SOURCE_DIR "/tests/markdown_check.py", "performance", paths[0],
                     paths[1], paths[2], "--labels=" + labels};
        if (!baseline.empty())
            argv.push_back("--baseline=" + baseline);
        if (!before.empty()) {
            Strings there{"PT_STATE_DIR=" + before, "LD_LIBRARY_PATH=" PT_STANDIN_DIR};
            EXPECT_EQ(writeFile(paths[3], runProgram(PT_BINARY, {"fpShowPerformance"}, there).out), 0);
            argv.push_back("--before=" + paths[3]);
        }
        Outcome found = runProgram(kPython, argv, {"PATH=/usr/bin:/bin"});
        found.out += "markdown:\n" + shown.out + shown.err;
        return found;
    }

    std::string cwd_;   // the show's working directory; empty: the test's

    static bool haveScipy() { return havePythonModules({"numpy", "scipy"}); }
};

void add(std::string &records, const char *name, const std::vector<std::uint64_t> &values)
{
    for (std::uint64_t v : values)
        records += std::string(name) + ' ' + std::to_string(v) + " 1\n";
}

// `n` durations around `ms` milliseconds, log-normal with spread `sigma`.
std::vector<std::uint64_t> drawn(std::mt19937_64 &random, size_t n, double ms, double sigma)
{
    std::normal_distribution<double> normal(0, sigma);
    std::vector<std::uint64_t> values(n);
    for (auto &v : values)
        v = static_cast<std::uint64_t>(ms * 1e6 * std::exp(normal(random)));
    return values;
}

// `n` durations taken from `levels` in turn: many ties.
std::vector<std::uint64_t> tied(size_t n, const std::vector<std::uint64_t> &levels)
{
    std::vector<std::uint64_t> values(n);
    for (size_t i = 0; i < n; ++i)
        values[i] = levels[(i * 7) % levels.size()];
    return values;
}

// Every case the comparison meets: clearly different sets, sets drawn from
// one distribution, heavy ties, one record against five, 3 against 3 (no
// interval), 5 against 7, 20 against 20 and 21 against 21 (either side of
// U's exact distribution), and sets of 1024 and 1025 records, on either
// side of the values kept for exact figures.
std::string oracleRecords()
{
    std::mt19937_64 random(16);
    std::string text;
    add(text, "trace1", drawn(random, 60, 2.0, 0.1));
    add(text, "trace2", drawn(random, 80, 2.6, 0.1));    // clearly slower than trace1
    add(text, "trace3", drawn(random, 200, 2.6, 0.3));   // one distribution with trace4
    add(text, "trace4", drawn(random, 150, 2.6, 0.3));
    add(text, "trace5", tied(90, {2000000, 2500000, 3000000}));
    add(text, "trace6", tied(70, {2000000, 2500000, 3000000, 3500000}));
    add(text, "trace7", {2400000});
    add(text, "trace8", drawn(random, 5, 2.5, 0.2));
    add(text, "trace9", drawn(random, 1024, 2.6, 0.2));
    add(text, "trace10", drawn(random, 1025, 2.6, 0.2));
    add(text, "trace11", drawn(random, 1024, 2.9, 0.2));
    add(text, "trace12", drawn(random, 1025, 3.1, 0.2));
    add(text, "sample", tied(40, {0, 0, 3000000}));   // a median of 0 as a baseline
    add(text, "trace13", drawn(random, 3, 2.6, 0.2));
    add(text, "trace14", drawn(random, 3, 2.7, 0.2));
    add(text, "trace15", drawn(random, 5, 2.6, 0.2));
    add(text, "trace16", drawn(random, 7, 2.8, 0.2));
    add(text, "trace17", drawn(random, 20, 2.6, 0.2));
    add(text, "trace18", drawn(random, 20, 2.8, 0.2));
    add(text, "trace19", drawn(random, 21, 2.6, 0.2));
    add(text, "trace20", drawn(random, 21, 2.8, 0.2));
    return text;
}

// Each baseline in turn (none: the lowest median) against every other
// name: p, the ratio and the verdict from the JSON, checked by SciPy.
TEST_F(Compare, FiguresAgreeWithScipy)
{
    if (!haveScipy())
        GTEST_SKIP() << "python3 with SciPy is not installed";
    const std::string text = oracleRecords();
    records(text);
    for (const char *baseline :
         {"", "trace1", "trace3", "trace5", "trace7", "trace8", "trace9", "trace10", "trace12",
          "trace13", "trace15", "trace17", "trace19"}) {
        const Outcome found = checked(text, baseline);
        EXPECT_EQ(found.status, 0) << "baseline '" << baseline << "':\n" << found.out << found.err;
    }
}

// Past 20 records a side the interval's k comes from the normal
// distribution's 0.975 quantile, as doc/measuring.md states it: pairs where
// 1.96 would give another k (1024 against 1024, 21 against 312, 22
// against 175), and one where six decimals of it would (21 against 794).
TEST_F(Compare, TheIntervalsRankComesFromTheNormalQuantile)
{
    if (!haveScipy())
        GTEST_SKIP() << "python3 with SciPy is not installed";
    std::mt19937_64 random(29);
    std::string text;
    const struct {
        const char *name;
        size_t count;
    } sets[] = {{"trace1", 1024}, {"trace2", 1024}, {"trace3", 21}, {"trace4", 312},
                {"trace5", 22},   {"trace6", 175},  {"trace7", 794}};
    for (const auto &set : sets)
        add(text, set.name, drawn(random, set.count, 2.6, 0.2));
    records(text);
    for (const char *baseline : {"trace1", "trace4", "trace6", "trace7"}) {
        const Outcome found = checked(text, baseline);
        EXPECT_EQ(found.status, 0) << "baseline '" << baseline << "':\n" << found.out << found.err;
    }
}

// `n` durations spaced 1 us apart, centred on `ns`.
std::vector<std::uint64_t> around(std::uint64_t ns, int n)
{
    std::vector<std::uint64_t> values;
    for (int i = 0; i < n; ++i)
        values.push_back(ns + static_cast<std::uint64_t>(i) * 1000 - (n / 2) * 1000);
    return values;
}

// The comparison's line holding `part`; empty for none.
std::string comparisonWith(const std::string &text, const std::string &part)
{
    const size_t at = text.find(part, text.find("\"comparisons\""));
    if (at == std::string::npos)
        return "";
    const size_t start = text.rfind('\n', at) + 1;
    return text.substr(start, text.find('\n', at) - start);
}

// pt's own start and exit, the same on both sides, pull the ratio towards
// 1 and leave the shift as it was, to the nanosecond.
TEST_F(Compare, AConstantCostLeavesTheShift)
{
    std::mt19937_64 random(24);
    const std::vector<std::uint64_t> before = drawn(random, 40, 10.0, 0.05);
    const std::vector<std::uint64_t> after = drawn(random, 40, 11.0, 0.05);
    std::vector<std::uint64_t> beforeCost = before;
    std::vector<std::uint64_t> afterCost = after;
    for (auto *values : {&beforeCost, &afterCost})
        for (auto &v : *values)
            v += 1300000;
    std::string text;
    add(text, "trace1", before);
    add(text, "trace2", after);
    add(text, "trace3", beforeCost);
    add(text, "trace4", afterCost);
    records(text);
    // From "shift_seconds" to "verdict": the shift, its interval and exact.
    const auto figures = [&](const char *name, const char *baseline, bool shift) {
        const std::string json =
            show({"PT_FORMAT=json", std::string("PT_BASELINE=") + baseline}).out;
        const std::string line =
            comparisonWith(json, std::string("{\"name\": \"") + name + '"');
        const size_t from = line.find(shift ? "\"shift_seconds\"" : "\"median_ratio\"");
        const size_t to = line.find(shift ? "\"verdict\"" : "\"p_value\"");
        EXPECT_NE(to, std::string::npos) << json;
        return from == std::string::npos || to == std::string::npos ? std::string()
                                                                   : line.substr(from, to - from);
    };
    const std::string shift = figures("trace2", "trace1", true);
    EXPECT_TRUE(shift.starts_with("\"shift_seconds\": 0.00")) << shift;
    EXPECT_EQ(figures("trace4", "trace3", true), shift);
    EXPECT_NE(figures("trace4", "trace3", false), figures("trace2", "trace1", false));
}

// Each verdict in JSON's words, with the ratio it comes with.
TEST_F(Compare, VerdictsInTheirWords)
{
    std::string text;
    add(text, "trace1", around(2000000, 51));
    add(text, "trace2", around(3000000, 51));
    add(text, "trace3", {2100000, 2200000});
    add(text, "trace4", {5, 4, 3, 2, 1, 2000000});
    add(text, "trace5", around(2000000, 3));
    records(text);
    const struct {
        const char *name, *baseline, *ratio, *verdict;
    } cases[] = {
        {"trace2", "trace1", "1.5", "slower"},
        {"trace1", "trace2", "0.666667", "faster"},
        {"trace4", "trace1", "1.75e-06", "faster"},
        {"trace3", "trace1", "1.075", "too few records"},
        {"trace1", "trace3", "0.930233", "too few records"},
        {"trace5", "trace1", "1", "no difference"},
        {"trace1", "trace4", "571429", "slower"},   // over a median of 3.5 ns
    };
    for (const auto &c : cases) {
        const std::string json = show({"PT_FORMAT=json", std::string("PT_BASELINE=") + c.baseline}).out;
        const std::string line = comparisonWith(json, std::string("{\"name\": \"") + c.name + '"');
        EXPECT_TRUE(line.starts_with(std::string("  {\"name\": \"") + c.name + "\", \"baseline\": \""
                                     + c.baseline + "\", \"median_ratio\": " + c.ratio
                                     + ", \"p_value\": "))
            << c.name << " against " << c.baseline << ":\n" << json;
        EXPECT_TRUE(line.ends_with(std::string(", \"verdict\": \"") + c.verdict + "\"},")
                    || line.ends_with(std::string(", \"verdict\": \"") + c.verdict + "\"}"))
            << c.name << " against " << c.baseline << ":\n" << json;
    }
}

// Medians from half a nanosecond to 2^64: a ratio past 2^64 hundredths,
// ratios on the edges of their rounding, and ordinary ones. JSON gives
// six significant digits, exact to them: checked against the exact
// ratios, and in the forms a reader meets.
std::string ratioRecords()
{
    std::string text;
    add(text, "trace1", {0, 1});                    // a median of 0.5 ns
    add(text, "trace2", {1});
    add(text, "trace3", {200000000000000000u});     // 2e17, past where hundredths wrapped
    add(text, "trace4", {UINT64_MAX});
    add(text, "trace5", {UINT64_MAX, UINT64_MAX - 1});
    add(text, "trace6", {200000});
    add(text, "trace7", {200001});                  // 1.000005 over trace6: halves up
    add(text, "trace8", {201});                     // 1.005 over trace9
    add(text, "trace9", {200});
    add(text, "trace10", {1999999});                // 9.999995 over trace6: up to 10
    add(text, "trace11", {1999998});                // 9.99999
    add(text, "trace12", {180000000000000001u});
    add(text, "trace13", around(2000000, 5));
    add(text, "trace14", {0});                      // no ratio over it
    return text;
}

// Each ratio as JSON and CSV give it, and as the table does.
const struct {
    const char *name, *baseline, *json, *table;
} kRatios[] = {
    {"trace3", "trace2", "2e+17", "200000000000000000.00"},
    {"trace4", "trace2", "1.84467e+19", "18446744073709551615.00"},
    {"trace4", "trace1", "3.68935e+19", "36893488147419103230.00"},
    {"trace5", "trace1", "3.68935e+19", "36893488147419103229.00"},
    {"trace12", "trace2", "1.8e+17", "180000000000000001.00"},
    {"trace7", "trace6", "1.00001", "1.00"},
    {"trace10", "trace6", "10", "10.00"},
    {"trace11", "trace6", "9.99999", "10.00"},
    {"trace8", "trace9", "1.005", "1.01"},
    {"trace2", "trace1", "2", "2.00"},
    {"trace2", "trace4", "5.42101e-20", "0.00"},
    {"trace14", "trace2", "0", "0.00"},
    {"trace2", "trace14", "null", "-"},
};

TEST_F(Compare, RatiosOfAnySizeAreExactToTheirDigits)
{
    const std::string text = ratioRecords();
    records(text);
    for (const auto &f : kRatios) {
        const std::string json = show({"PT_FORMAT=json", std::string("PT_BASELINE=") + f.baseline}).out;
        const std::string line = comparisonWith(json, std::string("{\"name\": \"") + f.name + '"');
        EXPECT_TRUE(contains(line, std::string("\"median_ratio\": ") + f.json + ", "))
            << f.name << " against " << f.baseline << ": " << line;
        // CSV's row of the name has the ratio in its eleventh column.
        const std::string csv = show({"PT_FORMAT=csv", std::string("PT_BASELINE=") + f.baseline}).out;
        const size_t start = csv.find(std::string("\r\n") + f.name + ",") + 2;
        std::istringstream row(csv.substr(start, csv.find("\r\n", start) - start));
        std::string cell;
        for (int i = 0; i <= 10; ++i)
            std::getline(row, cell, ',');
        EXPECT_EQ(cell, std::string(f.json) == "null" ? "" : f.json)
            << f.name << " against " << f.baseline << ":\n" << csv;
    }
    if (!haveScipy())
        GTEST_SKIP() << "python3 with SciPy is not installed";
    for (const char *baseline : {"", "trace1", "trace2", "trace4", "trace6", "trace9", "trace13"}) {
        const Outcome found = checked(text, baseline);
        EXPECT_EQ(found.status, 0) << "baseline '" << baseline << "':\n" << found.out << found.err;
    }
}

// Nothing recorded, one name, and a records file of damaged lines alone:
// the document's members are all there, with nothing to compare.
TEST_F(Compare, NothingToCompare)
{
    for (const auto &[text, expected] : {
             std::pair{"", "{\"measurements\": [\n], \"baseline\": null, \"comparisons\": [\n]}\n"},
             {"trace3 5 1\n", "], \"baseline\": \"trace3\", \"comparisons\": [\n]}\n"},
         }) {
        records(text);
        const Outcome shown = show({"PT_FORMAT=json"});
        EXPECT_TRUE(shown.out.ends_with(expected)) << shown.out;
        EXPECT_EQ(shown.err, "");
    }
}

// The lowest median is the baseline; of equal medians, the first in the
// table's order (sample, then the trace values in order).
TEST_F(Compare, TheLowestMedianIsTheBaselineTheFirstOfEquals)
{
    for (const auto &[text, baseline] : {
             std::pair{"trace9 2 1\ntrace10 1 1\ntrace10 3 1\ntrace3 2 1\n", "trace3"},
             {"trace9 2 1\ntrace3 5 1\nsample 2 1\n", "sample"},
             {"trace9 1 1\ntrace3 5 1\nsample 2 1\n", "trace9"},
         }) {
        records(text);
        const std::string json = show({"PT_FORMAT=json"}).out;
        EXPECT_TRUE(contains(json, std::string("], \"baseline\": \"") + baseline + '"'))
            << text << json;
    }
}

// Piped, the table is the table alone, byte for byte, without a
// baseline asked for; with one, a name or a directory, the comparison
// follows it after a blank line, every column kept and no label, as the
// piped table has none. Labels leave the table alone.
TEST_F(Compare, PipedComparisonOnlyWhenAskedFor)
{
    records("trace2 3000000 1\ntrace2 3500000 2\ntrace2 4000000 3\n"
            "trace1 1000000 4\ntrace1 1500000 5\ntrace1 2000000 6\n");
    const std::string before = dir_ + "/before";
    ASSERT_EQ(mkdir(before.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(before + "/records", "trace1 1000000 1\ntrace1 1500000 2\n"
                                             "trace1 2000000 3\ntrace3 5000000 4\n"), 0);
    const std::string table =
        "name    count  mean_ms  stddev_ms  min_ms  median_ms  p95_ms  p99_ms  max_ms  total_ms\n"
        "trace1      3    1.500      0.500   1.000      1.500   1.950   1.990   2.000     4.500\n"
        "trace2      3    3.500      0.500   3.000      3.500   3.950   3.990   4.000    10.500\n";
    const struct {
        std::string baseline, after;
    } cases[] = {
        {"", ""},
        {"trace2", "\nBaseline: trace2, from PT_BASELINE\n"
                   "name    median_ratio      shift  p_value  verdict\n"
                   "trace1          0.43  -2.000 ms   0.0809  no difference proven at 95%\n"},
        {before, "\nBaseline: the same names in " + before + "\n"
                 "name    median_ratio      shift  p_value  verdict\n"
                 "trace1          1.00  +0.000 ms   1.0000  no difference proven at 95%\n"
                 "trace2             -          -        -  new\n"
                 "trace3             -          -        -  gone\n"},
    };
    for (const auto &c : cases)
        for (const char *labels : {"", "PT_LABELS=1=parse,2=link"}) {
            const Outcome shown = show({"PT_BASELINE=" + c.baseline, labels});
            EXPECT_EQ(shown.out, table + c.after) << c.baseline << ' ' << labels;
            EXPECT_EQ(shown.err, "") << c.baseline;
        }
}

// A PT_BASELINE that names no measurement with records: one line, in
// every format; the figures are shown against the lowest median, and the
// call fails, as its log line says.
TEST_F(Compare, ABadBaselineGetsOneLine)
{
    records("trace2 3000000 1\ntrace2 3500000 2\ntrace2 4000000 3\n"
            "trace1 1000000 4\ntrace1 1500000 5\ntrace1 2000000 6\n");
    // Piped, the comparison it asked for follows, against the lowest median.
    const std::string table = show({}).out
                              + "\nBaseline: trace1, the lowest median\n"
                                "name    median_ratio      shift  p_value  verdict\n"
                                "trace2          2.33  +2.000 ms   0.0809  no difference proven at 95%\n";
    const std::string json = show({"PT_FORMAT=json"}).out;
    const std::string csv = show({"PT_FORMAT=csv"}).out;
    ASSERT_TRUE(contains(json, "\"baseline\": \"trace1\"")) << json;
    constexpr const char *kLowest = "; compared against the lowest median\n";
    const struct {
        std::string value, line;
    } cases[] = {
        {"trace7", std::string("libpt: PT_BASELINE \"trace7\" has no records") + kLowest},
        {"trace129", std::string("libpt: PT_BASELINE \"trace129\" is not a measurement name")
                         + kLowest},
        {"Trace1", std::string("libpt: PT_BASELINE \"Trace1\" is not a measurement name")
                       + kLowest},
        {"trace1 ", std::string("libpt: PT_BASELINE \"trace1 \" is not a measurement name")
                        + kLowest},
        // A terminal's escape and a forged second line stay one line of text.
        {"\x1b[2J\ntrace1\"", std::string("libpt: PT_BASELINE \"\\x1b[2J\\x0atrace1\\x22\" is "
                                          "not a measurement name")
                                  + kLowest},
        // A backslash too, so that the message is never read as escapes.
        {"trace\\x31\x1f\x7f ~", std::string("libpt: PT_BASELINE \"trace\\x5cx31\\x1f\\x7f ~\" is not "
                                           "a measurement name")
                                   + kLowest},
        {std::string(300, 'x'), "libpt: PT_BASELINE \"" + std::string(64, 'x')
                                    + "...\" is not a measurement name" + kLowest},
    };
    for (const auto &c : cases) {
        for (const auto &[format, expected] :
             {std::pair{"table", table}, {"json", json}, {"csv", csv}}) {
            const Outcome shown =
                show({"PT_BASELINE=" + c.value, std::string("PT_FORMAT=") + format});
            EXPECT_EQ(shown.err, c.line) << format;
            EXPECT_EQ(shown.out, expected) << c.value << ' ' << format;
            EXPECT_EQ(shown.status, 0) << "the library was called";
        }
    }
    EXPECT_TRUE(readFile(state_ + "/perf.log").ends_with(" fpShowPerformance - failed\n"))
        << readFile(state_ + "/perf.log");
    EXPECT_EQ(show({"PT_BASELINE=trace2"}).err, "");
    EXPECT_TRUE(readFile(state_ + "/perf.log").ends_with(" fpShowPerformance - shown\n"));

    // With nothing recorded, any name is one without records.
    records("");
    const Outcome empty = show({"PT_BASELINE=trace2", "PT_FORMAT=json"});
    EXPECT_EQ(empty.err, std::string("libpt: PT_BASELINE \"trace2\" has no records") + kLowest);
    EXPECT_TRUE(contains(empty.out, "\"baseline\": null")) << empty.out;
}


// Records in `state` and `before`: trace1 in both, 1.036 ms slower now,
// trace2 the same in both, trace3 only before, trace4 only now. Returns
// those of now.
std::string writeTwoRuns(const std::string &state, const std::string &before)
{
    std::string now;
    std::string then;
    add(then, "trace1", around(10000000, 31));
    add(now, "trace1", around(11036000, 31));
    add(then, "trace2", around(2000000, 5));
    add(now, "trace2", around(2000000, 5));
    add(then, "trace3", around(3000000, 5));
    add(now, "trace4", around(4000000, 5));
    EXPECT_EQ(writeFile(state + "/records", now), 0);
    EXPECT_EQ(writeFile(before + "/records", then), 0);
    return now;
}

// Labels in JSON and CSV, by name or trace number; the piped table stays
// as it was, byte for byte.
TEST_F(Compare, LabelsInEveryFormat)
{
    records("trace1 1000000 1\ntrace2 2000000 2\nsample 3000000 3\ntrace12 4000000 4\n"
            "trace100 5000000 5\ntrace128 6000000 6\n");
    const std::string table = show({}).out;
    const Strings labels{"PT_LABELS=trace1=parse,2=link,sample=warm-up,100=hundred,128=last"};
    const Outcome piped = show(labels);
    EXPECT_EQ(piped.out, table);
    EXPECT_EQ(piped.err, "");
    Strings json = labels;
    json.push_back("PT_FORMAT=json");
    const std::string document = show(json).out;
    Strings csv = labels;
    csv.push_back("PT_FORMAT=csv");
    const std::string rows = show(csv).out;
    for (const auto &[name, label] : {std::pair{"trace1", "\"parse\""}, {"trace2", "\"link\""},
                                      {"sample", "\"warm-up\""}, {"trace12", "null"},
                                      {"trace100", "\"hundred\""}, {"trace128", "\"last\""}}) {
        const size_t at = document.find(std::string("{\"name\": \"") + name + "\", \"count\"");
        ASSERT_NE(at, std::string::npos) << document;
        EXPECT_EQ(document.substr(document.find(", \"label\": ", at), 11 + std::strlen(label) + 1),
                  std::string(", \"label\": ") + label + "}")
            << document;
        const size_t row = rows.find(std::string("\r\n") + name + ",");
        const size_t end = rows.find("\r\n", row + 2);
        const std::string last = rows.substr(rows.rfind(',', end) + 1, end - rows.rfind(',', end) - 1);
        EXPECT_EQ(last, std::string(label) == "null" ? "" : std::string(label + 1, std::strlen(label) - 2))
            << rows;
    }
    // Markdown names them as a terminal does, in the comparison too,
    // whose baseline is the lowest median.
    const Outcome markdown = markdownChecked(labels, "", "",
                                             "trace1=parse,trace2=link,sample=warm-up,trace100=hundred,"
                                             "trace128=last");
    if (markdown.status == 77)
        GTEST_SKIP() << "cmark-gfm is not installed: markdown is not read back";
    EXPECT_EQ(markdown.status, 0) << markdown.out << markdown.err;
}

// A bad entry, or a name labelled twice, gets one line naming it and is
// ignored; the rest are used, the first label of a name kept.
TEST_F(Compare, BadLabelsGetOneLineEach)
{
    records("trace1 1000000 1\ntrace2 2000000 2\n");
    const std::string tail = "; ignored\n";
    const struct {
        std::string entry, why, quoted = entry;   // as the message quotes it
    } cases[] = {
        {"trace1=again", "gives its name a second label"},
        {"1=again", "gives its name a second label"},
        {"trace129=x", "names no measurement"},
        {"0=x", "names no measurement"},
        {"01=x", "names no measurement"},
        {"parse", "names no measurement"},
        {"", "names no measurement"},
        {"2=", "is not 1 to 32 of A-Z a-z 0-9 . _ -"},
        {"2=a b", "is not 1 to 32 of A-Z a-z 0-9 . _ -"},
        {"2=" + std::string(33, 'x'), "is not 1 to 32 of A-Z a-z 0-9 . _ -"},
        {"2=x|y", "is not 1 to 32 of A-Z a-z 0-9 . _ -"},
        {"2=\x1b[2J", "is not 1 to 32 of A-Z a-z 0-9 . _ -", "2=\\x1b[2J"},
        // Quoted as other values are: escaped, and cut past 64 bytes.
        {"2=a\"b", "is not 1 to 32 of A-Z a-z 0-9 . _ -", "2=a\\x22b"},
        {"2=a\\b", "is not 1 to 32 of A-Z a-z 0-9 . _ -", "2=a\\x5cb"},
        {"2=caf\xc3\xa9", "is not 1 to 32 of A-Z a-z 0-9 . _ -", "2=caf\\xc3\\xa9"},
        {"x\"y=1", "names no measurement", "x\\x22y=1"},
        {"2=" + std::string(70, 'x'), "is not 1 to 32 of A-Z a-z 0-9 . _ -",
         "2=" + std::string(62, 'x') + "..."},
        {std::string(64, 'k') + "=x", "names no measurement", std::string(64, 'k') + "..."},
    };
    for (const auto &c : cases) {
        const Outcome shown =
            show({"PT_LABELS=trace1=parse," + c.entry + ",2=" + std::string(32, 'y'), "PT_FORMAT=json"});
        EXPECT_EQ(shown.err, "libpt: PT_LABELS entry \"" + c.quoted + "\" " + c.why + tail)
            << c.entry;
        EXPECT_TRUE(contains(shown.out, "\"label\": \"parse\"}")) << c.entry << shown.out;
        EXPECT_TRUE(contains(shown.out, "\"label\": \"" + std::string(32, 'y') + "\"}"))
            << c.entry << shown.out;
        EXPECT_EQ(shown.status, 0);
    }
}

// A run kept as the baseline: its state directory beside this one's.
class BeforeAndAfter : public Compare {
protected:
    void SetUp() override
    {
        Compare::SetUp();
        if (IsSkipped())
            return;
        before_ = dir_ + "/before";
        ASSERT_EQ(mkdir(before_.c_str(), 0700), 0);
    }

    void twoRuns()
    {
        const std::string now = writeTwoRuns(state_, before_);
        // The same figures within one directory, the old way.
        oneDir_ = now;
        add(oneDir_, "trace9", around(10000000, 31));
        add(oneDir_, "trace10", around(2000000, 5));
    }

    std::string before_;
    std::string oneDir_;
};

// Each name pairs with the same name there, with the figures that the
// same records give within one directory; names on one side only are
// new or gone, with no figures.
TEST_F(BeforeAndAfter, EachNameMeetsItsOwn)
{
    twoRuns();
    const Outcome shown = show({"PT_FORMAT=json", "PT_BASELINE=" + before_});
    EXPECT_EQ(shown.err, "");
    EXPECT_TRUE(contains(shown.out, "], \"baseline\": \"" + before_ + "\", \"comparisons\""))
        << shown.out;
    const std::string nulls = "\"median_ratio\": null, \"p_value\": null, \"shift_seconds\": null, "
                              "\"shift_low_seconds\": null, \"shift_high_seconds\": null, "
                              "\"exact\": null, \"baseline_directory\": \"" + before_ + "\", ";
    EXPECT_EQ(comparisonWith(shown.out, "\"trace3\""),
              "  {\"name\": \"trace3\", \"baseline\": null, " + nulls + "\"verdict\": \"gone\"},");
    EXPECT_EQ(comparisonWith(shown.out, "\"trace4\""),
              "  {\"name\": \"trace4\", \"baseline\": null, " + nulls + "\"verdict\": \"new\"}");

    // Within one directory: trace9 holds trace1's records from before.
    records(oneDir_);
    for (const auto &[name, old] : {std::pair{"trace1", "trace9"}, {"trace2", "trace10"}}) {
        const std::string json = show({"PT_FORMAT=json", std::string("PT_BASELINE=") + old}).out;
        std::string expected = comparisonWith(json, std::string("{\"name\": \"") + name + '"');
        const size_t at = expected.find(", \"baseline\": \"") + 15;
        expected.replace(at, std::string(old).size(), name);
        expected.replace(expected.find("\"baseline_directory\": null"), 26,
                         "\"baseline_directory\": \"" + before_ + '"');
        EXPECT_EQ(comparisonWith(shown.out, std::string("{\"name\": \"") + name + '"'),
                  expected.ends_with(',') ? expected : expected + ',')
            << shown.out << json;
    }
    EXPECT_TRUE(contains(shown.out, "\"shift_seconds\": 0.001036000, ")) << shown.out;

    // CSV: the verdict and the name it was compared with, none for new.
    records("");
    twoRuns();
    const std::string csv = show({"PT_FORMAT=csv", "PT_BASELINE=" + before_}).out;
    EXPECT_TRUE(contains(csv, ",slower,trace1,\r\n")) << csv;
    EXPECT_TRUE(contains(csv, ",,,,,,new,,\r\n")) << csv;
}

// In Markdown the baseline directory is named once, above the
// comparison, as PT_BASELINE gave it, whatever it holds; the labels,
// which may hold `_`, are named once a row. cmark-gfm reads each back.
TEST_F(BeforeAndAfter, MarkdownReadsBackLiterally)
{
    twoRuns();
    const std::string then = readFile(before_ + "/records");
    const Strings labels{"PT_LABELS=trace1=_x_,trace2=__init__"};
    const struct {
        const char *what;
        std::string name;
    } cases[] = {
        {"emphasis", "a*b*_c_"},
        {"code", "`code`"},
        {"HTML", "<b>bold"},
        {"a link", "[t](u)"},
        {"bytes that are not UTF-8", "run\xff\xfe\xc3"},
        {"UTF-8, and a C1 control", "caf\xc3\xa9\xc2\x9b"},
        {"a cell's delimiter, an escape and an entity", "a|b\\c&amp;"},
        {"control characters", "tab\tline\nend\x7f"},
        {"blanks at the ends", " both "},
    };
    for (const auto &c : cases) {
        const std::string there = dir_ + "/" + c.name;
        ASSERT_EQ(mkdir(there.c_str(), 0700), 0) << c.what;
        ASSERT_EQ(writeFile(there + "/records", then), 0);
        Strings settings = labels;
        settings.push_back("PT_BASELINE=" + there);
        const Outcome found = markdownChecked(settings, there, there, "trace1=_x_,trace2=__init__");
        if (found.status == 77)
            GTEST_SKIP() << "cmark-gfm is not installed: markdown is not read back";
        EXPECT_EQ(found.status, 0) << c.what << ":\n" << found.out << found.err;
    }
    // Without a directory: the name PT_BASELINE gave, with its label.
    records(oneDir_);
    const Outcome named = markdownChecked({"PT_LABELS=trace9=_x_", "PT_BASELINE=trace9"}, "trace9",
                                          "", "trace9=_x_");
    EXPECT_EQ(named.status, 0) << named.out << named.err;
}

// A PT_BASELINE holding a "/" anywhere is a directory, a relative one
// taken from the working directory with an absolute one's refusals, and
// shown as given; a name without one keeps its meaning, and when a
// directory has that name the message says how to name it.
TEST_F(BeforeAndAfter, ARelativeBaselineDirectory)
{
    twoRuns();
    ASSERT_EQ(mkdir((dir_ + "/runs").c_str(), 0700), 0);
    ASSERT_EQ(rename(before_.c_str(), (dir_ + "/runs/before").c_str()), 0);
    ASSERT_EQ(symlink("runs/before", (dir_ + "/linked").c_str()), 0);
    ASSERT_EQ(mkdir((dir_ + "/open").c_str(), 0770), 0);
    ASSERT_EQ(chmod((dir_ + "/open").c_str(), 0770), 0);
    ASSERT_EQ(mkdir((dir_ + "/trace1").c_str(), 0700), 0);
    constexpr const char *kLowest = "; compared against the lowest median\n";
    const std::string paired = "{\"name\": \"trace1\", \"baseline\": \"trace1\", ";
    const std::string lowest = "], \"baseline\": \"trace2\", \"comparisons\"";
    const struct {
        std::string value, err;
        std::string json;   // what the document holds: the baseline and a comparison
    } cases[] = {
        {"runs/before", "", paired},
        {"./runs/before", "", paired},
        {"runs/before/", "", paired},
        {"runs//before/.", "", paired},
        {"runs/../runs/before", "", paired},
        {"runs", "libpt: PT_BASELINE \"runs\" is not a measurement name (a directory needs a /, as "
                 "in ./runs)" + std::string(kLowest), lowest},
        {"linked/", "libpt: PT_BASELINE \"linked/\" is a symbolic link or not a directory"
                    + std::string(kLowest), lowest},
        {"open/", "libpt: PT_BASELINE \"open/\" is writable by group or others" + std::string(kLowest),
         lowest},
        {"runs/none", "libpt: PT_BASELINE \"runs/none\" cannot be opened: No such file or directory"
                      + std::string(kLowest), lowest},
        {"runs/..", "libpt: PT_BASELINE \"runs/..\" ends in \"..\"" + std::string(kLowest), lowest},
        {"none", "libpt: PT_BASELINE \"none\" is not a measurement name" + std::string(kLowest), lowest},
        // A measurement name stays one, though a directory has it too.
        {"trace1", "", "], \"baseline\": \"trace1\", \"comparisons\": [\n  {\"name\": \"trace2\", "
                       "\"baseline\": \"trace1\", "},
    };
    cwd_ = dir_;
    for (const auto &c : cases) {
        const Outcome shown = show({"PT_FORMAT=json", "PT_BASELINE=" + c.value});
        EXPECT_EQ(shown.err, c.err) << c.value;
        EXPECT_TRUE(contains(shown.out, c.json)) << c.value << '\n' << shown.out;
        // As given, in the document and each comparison.
        const bool directory = c.json == paired;
        EXPECT_EQ(contains(shown.out, "], \"baseline\": \"" + c.value + "\", \"comparisons\""),
                  directory || c.value == "trace1")
            << c.value << '\n' << shown.out;
        EXPECT_EQ(contains(shown.out, "\"baseline_directory\": \"" + c.value + "\", \"verdict\": \"gone\""),
                  directory)
            << c.value << '\n' << shown.out;
    }
    // Markdown's line names it as given too.
    const Outcome markdown = markdownChecked({"PT_BASELINE=runs/before"}, "runs/before",
                                             dir_ + "/runs/before");
    if (markdown.status == 77)
        GTEST_SKIP() << "cmark-gfm is not installed: markdown is not read back";
    EXPECT_EQ(markdown.status, 0) << markdown.out << markdown.err;
}

// The rows of `csv` as Python's csv module reads them, a line each, its
// cells joined by '|'.
std::string csvRows(const std::string &dir, const std::string &csv)
{
    const std::string path = dir + "/shown.csv";
    EXPECT_EQ(writeFile(path, csv), 0);
    const Outcome read = runProgram(
        kPython,
        {"python3", "-c",
         "import csv, sys\n"
         "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
         "    for row in csv.reader(f, strict=True):\n"
         "        print('|'.join(row))\n",
         path},
        {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
}

// CSV gives a name that only the baseline directory has a row, after
// this run's and in the rows' order: its count 0, its verdict, its label,
// and nothing else.
TEST_F(BeforeAndAfter, CsvGivesGoneNamesARow)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    twoRuns();
    std::string then = readFile(before_ + "/records");
    add(then, "trace12", around(3000000, 5));
    add(then, "sample", around(1000000, 5));
    ASSERT_EQ(writeFile(before_ + "/records", then), 0);
    const Outcome shown = show({"PT_FORMAT=csv", "PT_BASELINE=" + before_, "PT_LABELS=3=parse"});
    EXPECT_EQ(shown.err, "");
    std::istringstream rows(csvRows(dir_, shown.out));
    Strings names, tails;
    for (std::string row; std::getline(rows, row);) {
        names.push_back(row.substr(0, row.find('|')));
        tails.push_back(row.substr(row.find('|') + 1));
    }
    ASSERT_EQ(names, (Strings{"name", "trace1", "trace2", "trace4", "sample", "trace3", "trace12"}))
        << shown.out;
    const std::string empty(13, '|');   // the figures, ratio, p and shift
    EXPECT_EQ(tails[3].substr(tails[3].size() - 6), "|new||") << shown.out;
    EXPECT_EQ(tails[4], "0" + empty + "|gone||") << shown.out;
    EXPECT_EQ(tails[5], "0" + empty + "|gone||parse") << shown.out;
    EXPECT_EQ(tails[6], "0" + empty + "|gone||") << shown.out;
}

// A baseline directory's path of any bytes keeps JSON valid UTF-8: a
// byte outside valid UTF-8 becomes the text \xHH, characters stay.
TEST_F(BeforeAndAfter, JsonStaysUtf8WhateverThePathHolds)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    const std::string strange = dir_ + "/b\xff\xc3(caf\xc3\xa9 \xc2\x9b\xed\xa0\x80)\\x41";
    ASSERT_EQ(mkdir(strange.c_str(), 0700), 0);
    writeTwoRuns(state_, strange);
    const Outcome shown = show({"PT_FORMAT=json", "PT_BASELINE=" + strange});
    EXPECT_EQ(shown.err, "");
    const std::string json = dir_ + "/shown.json";
    ASSERT_EQ(writeFile(json, shown.out), 0);
    // What the path reads as, given to Python in hex.
    const std::string expected = dir_ + "/b\\xff\\xc3(caf\xc3\xa9 \xc2\x9b\\xed\\xa0\\x80)\\x41";
    std::string hex;
    for (unsigned char c : expected) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    const Outcome read = runProgram(
        kPython,
        {"python3", "-c",
         "import json, sys\n"
         "with open(sys.argv[1], encoding='utf-8', errors='strict') as f:\n"
         "    document = json.load(f)\n"
         "path = bytes.fromhex(sys.argv[2]).decode('utf-8')\n"
         "shown = [document['baseline']] + [c['baseline_directory'] for c in document['comparisons']]\n"
         "wrong = [s for s in shown if s != path]\n"
         "print(len(shown), ascii(wrong))\n",
         json, hex},
        {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(read.status, 0) << read.err << shown.out;
    EXPECT_EQ(read.out, "5 []\n") << shown.out;
}

// The whole of `path`, read without setting its access time.
std::string readUntouched(const std::string &path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC);
    char buffer[4096];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    if (fd >= 0)
        close(fd);
    return text;
}

// Each file of the baseline directory, and the directory itself: bytes,
// mode, and access, modification and change times.
std::string stateOf(const std::string &dir)
{
    std::string state;
    for (const std::string name : {".", "records", "perf.log", "open", "symbols", ".lock"}) {
        struct stat st {};
        const std::string path = dir + "/" + name;
        if (lstat(path.c_str(), &st) != 0) {
            state += name + " absent\n";
            continue;
        }
        state += name + " mode " + std::to_string(st.st_mode) + " atime "
                 + std::to_string(st.st_atim.tv_sec) + "." + std::to_string(st.st_atim.tv_nsec)
                 + " mtime "
                 + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec)
                 + " ctime " + std::to_string(st.st_ctim.tv_sec) + "."
                 + std::to_string(st.st_ctim.tv_nsec) + "\n";
        if (S_ISREG(st.st_mode))
            state += readUntouched(path) + "\n";
    }
    return state;
}

// Nothing in the baseline directory is created, locked, changed or
// logged, nor is its records' access time set where every read sets it:
// after a good run, after damage in its records, after a refusal, in
// every format.
TEST_F(BeforeAndAfter, TheBaselineDirectoryIsLeftAsItWas)
{
    twoRuns();
    const struct {
        const char *what;
        const char *damage;   // appended to its records
        mode_t mode;
        const char *err;
    } cases[] = {
        {"a good run", "", 0700, ""},
        {"damage", "trace1 x 1\n", 0700, "libpt: records: skipped 1 damaged line\n"},
        {"a refusal", "", 0770, "is writable by group or others"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(chmod(before_.c_str(), c.mode), 0);
        if (*c.damage != '\0') {
            const std::string path = before_ + "/records";
            ASSERT_EQ(writeFile(path, readFile(path) + c.damage), 0);
        }
        const std::string was = stateOf(before_);
        for (const char *format : {"table", "json", "csv"}) {
            Strings environment = env();
            environment.push_back("PT_BASELINE=" + before_);
            environment.push_back(std::string("PT_FORMAT=") + format);
            // Every read would set the access time there.
            const Outcome shown =
                runProgram(PT_BINARY, {"fpShowPerformance"}, environment, [&] {
                    return privateMounts() != 0 || bindOver(before_, before_) != 0
                                   || mount(nullptr, before_.c_str(), nullptr,
                                            MS_REMOUNT | MS_BIND | MS_STRICTATIME, nullptr) != 0
                               ? -1
                               : 0;
                });
            EXPECT_TRUE(*c.err == '\0' ? shown.err.empty() : contains(shown.err, c.err))
                << c.what << ' ' << format << ": " << shown.err;
            EXPECT_EQ(stateOf(before_), was) << c.what << ' ' << format;
        }
    }
}

// A records file planted there as the state directory's may be planted:
// refused in one line, as it is there, nothing waits on a FIFO, and the
// file it leads to stays as it was.
TEST_F(BeforeAndAfter, PlantedRecordsThereAreRefusedAsHere)
{
    twoRuns();
    const std::string victim = dir_ + "/victim";
    const std::string planted = before_ + "/records";
    const struct {
        const char *what;
        int (*plant)(const char *victim, const char *planted);
        const char *why;
    } cases[] = {
        {"a FIFO", [](const char *, const char *at) { return mkfifo(at, 0600); },
         "is not a regular file"},
        {"a hard link", [](const char *to, const char *at) { return link(to, at); }, "has 2 links"},
        {"a symlink", [](const char *to, const char *at) { return symlink(to, at); },
         "is a symbolic link"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(writeFile(victim, "trace1 5 1\n"), 0);
        ASSERT_EQ(unlink(planted.c_str()), 0);
        ASSERT_EQ(c.plant(victim.c_str(), planted.c_str()), 0) << c.what;
        const std::string was = stateOf(before_);
        Strings environment = env();
        environment.push_back("PT_BASELINE=" + before_);
        // Bounded: a reader stuck on the FIFO is killed, not waited for.
        const Outcome shown = runProgram(PT_BINARY, {"fpShowPerformance"}, environment, [] {
            alarm(20);   // kept across the exec
            return 0;
        });
        EXPECT_NE(shown.status, 128 + SIGALRM) << c.what;
        EXPECT_EQ(shown.err, std::string("libpt: records ") + c.why + "; refused\n") << c.what;
        EXPECT_EQ(readUntouched(victim), "trace1 5 1\n") << c.what;
        EXPECT_EQ(stateOf(before_), was) << c.what;
    }
}
}

namespace {

// The show in a real terminal of `width` columns.
class Terminal : public Compare {
protected:
    // `before` runs in the terminal's shell first (stty, say); `settings`
    // are the show's own, such as "PT_BASELINE=trace2".
    Strings screen(int width, const std::string &before = "", const std::string &settings = "")
    {
        const std::string socket = dir_ + "/tmux-" + std::to_string(++screens_);
        const std::string command =
            before + "env -i " + settings + " PATH=" PT_BIN_DIR ":/usr/bin:/bin PT_STATE_DIR=" + state_
            + " LD_LIBRARY_PATH=" PT_STANDIN_DIR " fpShowPerformance; "
            + TmuxScreen::signal(socket, "shown") + "; sleep 60";
        EXPECT_EQ(tmux_.start(socket, width, command), 0);
        EXPECT_EQ(tmux_.waitFor("shown"), 0) << "the show did not end";
        return tmux_.lines();
    }

    void TearDown() override
    {
        tmux_.stop();
        Compare::TearDown();
    }

    static constexpr const char *kTmux = TmuxScreen::kTmux;
    TmuxScreen tmux_;
    int screens_ = 0;
};

// The strip of `name`: what follows its name column; empty for none.
std::string stripOf(const Strings &lines, const std::string &name, size_t nameWidth)
{
    for (const std::string &line : lines)
        if (line.size() > nameWidth + 2 && line.starts_with(name + ' ')
            && line.find_first_not_of(" |-[=]M", nameWidth) == std::string::npos
            && line.find('M') != std::string::npos)
            return line.substr(nameWidth + 2);
    return "";
}

std::string axisOf(const Strings &lines)
{
    for (const std::string &line : lines)
        if (line.starts_with("linear  ") || line.starts_with("log  "))
            return line;
    return "";
}

struct Picture {
    const char *what;
    std::vector<std::pair<const char *, std::vector<std::uint64_t>>> sets;
    const char *scale;
};

// Marks in order, medians in order, no line wider than the pane, and
// the axis with its labels; at 30 columns, no picture.
TEST_F(Terminal, PictureOfEachMeasurement)
{
    if (access(kTmux, X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    const std::vector<Picture> pictures{
        {"a linear spread",
         {{"trace1", around(10000000, 41)},
          {"trace12", around(14000000, 101)},
          {"sample", {12000000, 12000000, 12000000}},
          {"trace2", {9000000, 9500000, 11000000, 20000000, 21000000}}},
         "linear"},
        {"six decades, and a value of 0",
         {{"trace1", {0, 10000, 11000, 12000, 50000}},
          {"trace12", around(5000000, 11)},
          {"sample", {900000000, 1000000000, 1100000000}}},
         "log"},
    };
    for (const Picture &picture : pictures) {
        std::string text;
        for (const auto &[name, values] : picture.sets)
            add(text, name, values);
        records(text);
        const size_t nameWidth = 7;   // "trace12"
        for (int width : {100, 60}) {
            const Strings lines = screen(width);
            std::string all;
            for (const std::string &line : lines)
                all += line + '\n';
            std::vector<std::pair<std::uint64_t, size_t>> medians;
            for (const auto &[name, values] : picture.sets) {
                const std::string strip = stripOf(lines, name, nameWidth);
                ASSERT_FALSE(strip.empty()) << name << ' ' << width << ":\n" << all;
                EXPECT_LE(strip.size() + nameWidth + 2, static_cast<size_t>(width)) << strip;
                static const std::regex kBox(R"(^ *(\|-*)?(\[=*)?M(=*\])?(-*\|)?$)");
                EXPECT_TRUE(std::regex_match(strip, kBox)) << name << ": " << strip;
                std::vector<std::uint64_t> sorted = values;
                std::sort(sorted.begin(), sorted.end());
                medians.push_back({sorted[sorted.size() / 2], strip.find('M')});
            }
            std::sort(medians.begin(), medians.end());
            for (size_t i = 1; i < medians.size(); ++i)
                EXPECT_GT(medians[i].second, medians[i - 1].second)
                    << "a larger median further right, " << picture.what << ":\n" << all;
            const std::string axis = axisOf(lines);
            EXPECT_TRUE(axis.starts_with(picture.scale)) << picture.what << ":\n" << all;
            EXPECT_LE(axis.size(), static_cast<size_t>(width)) << axis;
            EXPECT_TRUE(axis.ends_with(" ms")) << axis;
            std::istringstream labels(axis.substr(nameWidth + 2));
            int numbers = 0;
            for (std::string label; labels >> label;)
                numbers += label.find_first_not_of("0123456789.") == std::string::npos;
            EXPECT_GE(numbers, 3) << axis;
            EXPECT_TRUE(contains(all, "\nBaseline: ")) << all;
        }
    }
    // Too narrow, or a terminal that gives no width: the table and the
    // comparison, with no picture.
    for (const auto &[width, before] : {std::pair{30, ""}, {100, "stty cols 0; "}}) {
        const Strings lines = screen(width, before);
        std::string all;
        for (const std::string &line : lines)
            all += line + '\n';
        EXPECT_EQ(stripOf(lines, "sample", 7), "") << width << before << ":\n" << all;
        EXPECT_EQ(axisOf(lines), "") << all;
        EXPECT_TRUE(contains(all, "Baseline: trace1, the lowest median")) << all;
        EXPECT_TRUE(contains(all, "slower")) << all;
    }
}

// Each mark of a strip at its figure's column: `|` at min and max, `[`
// at the 25th percentile, M at the median, `]` at the 75th. trace1's
// values, 100 + i²/100 ms, put each at its own column; trace2's min and
// max sit past the values kept, in the middle of the file.
TEST_F(Terminal, EachMarkSitsAtItsFigure)
{
    if (access(kTmux, X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    std::vector<std::uint64_t> spread, many(2000, 150000000);
    for (std::uint64_t i = 0; i <= 100; ++i)
        spread.push_back(100000000 + i * i * 10000);
    many[1500] = 100000000;
    many[1600] = 200000000;
    std::string text;
    add(text, "trace1", spread);
    add(text, "trace2", many);
    records(text);
    std::string all;
    const Strings lines = screen(100);
    for (const std::string &line : lines)
        all += line + '\n';
    // 92 columns from 100 to 200 ms: v ms at column (v - 100) * 0.91,
    // rounded: p25 106.25 ms at 6, the median 125 at 23, p75 156.25 at 51.
    const std::string strip = stripOf(lines, "trace1", 6);
    EXPECT_EQ(strip.find('|'), 0u) << all;
    EXPECT_EQ(strip.find('['), 6u) << all;
    EXPECT_EQ(strip.find('M'), 23u) << all;
    EXPECT_EQ(strip.find(']'), 51u) << all;
    EXPECT_EQ(strip.rfind('|'), 91u) << all;
    const std::string wide = stripOf(lines, "trace2", 6);
    EXPECT_EQ(wide.find('|'), 0u) << all;
    EXPECT_EQ(wide.rfind('|'), 91u) << all;
}

// The comparison on a terminal, in the table's words.
TEST_F(Terminal, ComparisonInWords)
{
    if (access(kTmux, X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    std::string text;
    add(text, "trace1", around(2000000, 51));
    add(text, "trace2", around(3000000, 51));
    add(text, "trace3", {2100000, 2200000});
    add(text, "trace5", around(2000000, 3));
    records(text);
    std::string all;
    for (const std::string &line : screen(100))
        all += line + '\n';
    EXPECT_TRUE(contains(all, "\nBaseline: trace1, the lowest median\n"
                              "name    median_ratio                       shift  p_value  verdict\n"
                              "trace2          1.50  +1.000 ms [+0.994, +1.006]  <0.0001  slower\n"
                              "trace3          1.08                   +0.150 ms   0.0184  too few "
                              "records\n"
                              "trace5          1.00  +0.000 ms [-0.017, +0.017]   1.0000  no "
                              "difference proven at 95%\n"))
        << all;

    // A bad baseline on a terminal: its one line, and the lowest median.
    all.clear();
    for (const std::string &line : screen(100, "", "PT_BASELINE=trace9"))
        all += line + '\n';
    const std::string line = "libpt: PT_BASELINE \"trace9\" has no records; compared against "
                             "the lowest median\n";
    EXPECT_TRUE(contains(all, line)) << all;
    EXPECT_EQ(all.find("libpt:"), all.rfind("libpt:")) << all;
    EXPECT_TRUE(contains(all, "\nBaseline: trace1, the lowest median\n")) << all;
}

// On a terminal the table, the picture and the comparison give each
// name its label.
TEST_F(Terminal, LabelsOnATerminal)
{
    if (access(kTmux, X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    std::string text;
    add(text, "trace1", around(2000000, 11));
    add(text, "trace2", around(3000000, 11));
    add(text, "trace3", around(4000000, 11));
    records(text);
    const Strings lines = screen(100, "", "PT_LABELS=1=parse,trace2=link");
    std::string all;
    for (const std::string &line : lines)
        all += line + '\n';
    const size_t nameWidth = 14;   // "trace1 (parse)"
    EXPECT_TRUE(contains(all, "\ntrace1 (parse)     11 ")) << all;
    EXPECT_TRUE(contains(all, "\ntrace2 (link)      11 ")) << all;
    EXPECT_TRUE(contains(all, "\ntrace3             11 ")) << all;
    for (const char *name : {"trace1 (parse)", "trace2 (link)", "trace3"})
        EXPECT_FALSE(stripOf(lines, name, nameWidth).empty()) << name << ":\n" << all;
    EXPECT_TRUE(contains(all, "\nBaseline: trace1 (parse), the lowest median\n")) << all;
    EXPECT_TRUE(contains(all, "\ntrace2 (link)          1.50  ")) << all;
}

// Before and after in a real terminal: each name's strip with its
// baseline's after it, marked, on the one axis; gone and new names too.
TEST_F(Terminal, BeforeAndAfterStrips)
{
    if (access(kTmux, X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    const std::string before = dir_ + "/before";
    ASSERT_EQ(mkdir(before.c_str(), 0700), 0);
    writeTwoRuns(state_, before);
    const Strings lines = screen(100, "", "PT_BASELINE=" + before);
    std::string all;
    for (const std::string &line : lines)
        all += line + '\n';
    const size_t nameWidth = 15;   // "trace1 (before)"
    const std::string own = stripOf(lines, "trace1", nameWidth);
    const std::string old = stripOf(lines, "trace1 (before)", nameWidth);
    const std::string gone = stripOf(lines, "trace3 (before)", nameWidth);
    const std::string added = stripOf(lines, "trace4", nameWidth);
    ASSERT_FALSE(own.empty() || old.empty() || gone.empty() || added.empty()) << all;
    EXPECT_TRUE(contains(all, "trace1" + std::string(nameWidth - 4, ' ') + own
                                  + "\ntrace1 (before)  " + old + "\n"))
        << all;
    EXPECT_LT(gone.find('M'), added.find('M')) << all;
    EXPECT_LT(added.find('M'), old.find('M')) << all;
    EXPECT_LT(old.find('M'), own.find('M')) << all;
    EXPECT_TRUE(contains(all, "\nBaseline: the same names in " + before + "\n")) << all;
    for (const char *row : {"\ntrace3             -                           -        -  gone\n",
                            "\ntrace4             -                           -        -  new\n"})
        EXPECT_TRUE(contains(all, row)) << all;
}

// The Baseline: line escapes the path as messages do: controls, C1
// controls and bytes outside valid UTF-8 spelled out, characters kept.
TEST_F(Terminal, TheBaselineLineEscapesAsMessagesDo)
{
    if (access(kTmux, X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    const std::string before = dir_ + "/b\x1b[2J\xc2\x9b" "2J\xff caf\xc3\xa9";
    ASSERT_EQ(mkdir(before.c_str(), 0700), 0);
    writeTwoRuns(state_, before);
    std::string all;
    for (const std::string &line : screen(100, "", "'PT_BASELINE=" + before + "'"))
        all += line + '\n';
    EXPECT_TRUE(contains(all, "\nBaseline: the same names in " + dir_
                                  + "/b\\x1b[2J\\xc2\\x9b2J\\xff caf\xc3\xa9\n"))
        << all;
}

// The table keeps two decimals, exact (halves up) however large the
// ratio: past 2^64 hundredths too.
TEST_F(Terminal, RatiosInTheTableAreExactToTheHundredth)
{
    if (access(kTmux, X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    records(ratioRecords());
    for (const auto &c : kRatios) {
        std::string all;
        for (const std::string &line : screen(250, "", std::string("PT_BASELINE=") + c.baseline))
            all += line + '\n';
        const size_t at = all.find(std::string("\nBaseline: ") + c.baseline + ", from PT_BASELINE\n");
        ASSERT_NE(at, std::string::npos) << all;
        const Strings row = rowOf(all.substr(at), c.name);
        ASSERT_GE(row.size(), 2u) << c.name << " against " << c.baseline << ":\n" << all;
        EXPECT_EQ(row[1], c.table) << c.name << " against " << c.baseline << ":\n" << all;
    }
}

}

namespace {

// On terminals of 120, 80 and 60 columns no line is wider than the
// terminal: the table leaves out its least read columns, in order, and
// says which; the comparison leaves out its ratio, then p, and puts a row
// that still does not fit on two lines. Names, counts, medians, shifts
// and verdicts stay. At 30 columns the picture says what it needs.
TEST_F(Terminal, NarrowTerminalsKeepEveryLineWithin)
{
    if (access(kTmux, X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    const std::string before = dir_ + "/before";
    ASSERT_EQ(mkdir(before.c_str(), 0700), 0);
    writeTwoRuns(state_, before);
    const struct {
        int width;
        std::vector<std::string> notes;   // the lines that say what was left out
        bool picture;
    } cases[] = {
        {120, {}, true},
        {80,
         {"not shown at 80 columns: total; PT_FORMAT=json has every figure",
          "not shown at 80 columns: median_ratio; PT_FORMAT=json has every figure"},
         true},
        {60,
         {"not shown at 60 columns: total, p99, min;", "PT_FORMAT=json has every figure",
          "not shown at 60 columns: median_ratio, p_value;"},
         true},
        {30, {"picture: not shown, needs 57 columns"}, false},
    };
    for (const auto &c : cases) {
        const Strings lines = screen(c.width, "", "PT_BASELINE=" + before);
        std::string all;
        for (const std::string &line : lines)
            all += line + '\n';
        for (const std::string &line : lines)
            EXPECT_TRUE(c.width < 60 || line.size() <= static_cast<size_t>(c.width))
                << line << "\nin\n" << all;
        EXPECT_EQ(contains(all, "not shown at"), !c.notes.empty() && c.width < 120) << all;
        for (const std::string &note : c.notes)
            EXPECT_TRUE(contains(all, "\n" + note + "\n")) << note << " in\n" << all;
        EXPECT_EQ(!stripOf(lines, "trace1 (before)", 15).empty(), c.picture) << all;
        // The median under its own title, whatever went before it.
        ASSERT_FALSE(lines.empty());
        std::vector<std::string> titles;
        std::istringstream header(lines[0]);
        for (std::string title; header >> title;)
            titles.push_back(title);
        const size_t median =
            std::find(titles.begin(), titles.end(), "median_ms") - titles.begin();
        ASSERT_LT(median, titles.size()) << all;
        EXPECT_EQ(titles[1], "count") << all;
        for (const auto &[name, figure] :
             {std::pair{"trace1", "11.036"}, {"trace2", "2.000"}, {"trace4", "4.000"}}) {
            const Strings row = rowOf(all, name);
            ASSERT_GT(row.size(), median) << name << ":\n" << all;
            EXPECT_EQ(row[median], figure) << name << ":\n" << all;
        }
        const size_t compared = all.find("\nBaseline: the same names in " + before + "\n");
        ASSERT_NE(compared, std::string::npos) << all;
        for (const char *verdict :
             {"  slower\n", "  no difference proven at 95%\n", "  gone\n", "  new\n"})
            EXPECT_TRUE(contains(all.substr(compared), verdict)) << verdict << " in\n" << all;
        for (const char *shift : {"+1.036 ms [", "+0.000 ms ["})
            EXPECT_TRUE(contains(all.substr(compared), shift)) << shift << " in\n" << all;
    }
}

}
