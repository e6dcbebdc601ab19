// fpShowPerformance's comparison against a baseline, checked by SciPy,
// and its picture, read back from a real terminal (tmux).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Strings = std::vector<std::string>;

class Compare : public StandInFixture {
protected:
    void SetUp() override
    {
        StandInFixture::SetUp();
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    }

    Outcome show(const Strings &settings) const
    {
        Strings environment = env();
        environment.insert(environment.end(), settings.begin(), settings.end());
        return runProgram(PT_BINARY, {"fpShowPerformance"}, environment);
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

    static bool haveScipy()
    {
        return runProgram(kPython, {"python3", "-c", "import scipy"}, {"PATH=/usr/bin:/bin"}).status == 0;
    }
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
// one distribution, heavy ties, one record against five, and sets of 1024
// and 1025 records, on either side of the values kept for exact figures.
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
         {"", "trace1", "trace3", "trace5", "trace7", "trace8", "trace9", "trace10", "trace12"}) {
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
        // CSV's row of the name ends with the ratio and p.
        const std::string csv = show({"PT_FORMAT=csv", std::string("PT_BASELINE=") + f.baseline}).out;
        const size_t start = csv.find(std::string("\r\n") + f.name + ",") + 2;
        const std::string row = csv.substr(start, csv.find("\r\n", start) - start);
        const std::string cells = row.substr(0, row.rfind(','));
        EXPECT_EQ(cells.substr(cells.rfind(',') + 1), std::string(f.json) == "null" ? "" : f.json)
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

// Piped, the table is the table alone, byte for byte, whatever the
// baseline asked for.
TEST_F(Compare, PipedTableIsTheTableAlone)
{
    records("trace2 3000000 1\ntrace2 3500000 2\ntrace2 4000000 3\n"
            "trace1 1000000 4\ntrace1 1500000 5\ntrace1 2000000 6\n");
    const std::string table =
        "name    count  mean_ms  stddev_ms  min_ms  median_ms  p95_ms  p99_ms  max_ms  total_ms\n"
        "trace1      3    1.500      0.500   1.000      1.500   1.950   1.990   2.000     4.500\n"
        "trace2      3    3.500      0.500   3.000      3.500   3.950   3.990   4.000    10.500\n";
    for (const char *baseline : {"", "trace2"}) {
        const Outcome shown = show({std::string("PT_BASELINE=") + baseline});
        EXPECT_EQ(shown.out, table) << baseline;
        EXPECT_EQ(shown.err, "") << baseline;
    }
}

// A PT_BASELINE that names no measurement with records: one line, in
// every format; the figures are shown against the lowest median, and the
// call fails, as its log line says.
TEST_F(Compare, ABadBaselineGetsOneLine)
{
    records("trace2 3000000 1\ntrace2 3500000 2\ntrace2 4000000 3\n"
            "trace1 1000000 4\ntrace1 1500000 5\ntrace1 2000000 6\n");
    const std::string table = show({}).out;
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

}

namespace {

// The show in a real terminal: a detached tmux session of `width`
// columns on a server of its own, its screen read back with capture-pane
// (wrapped lines joined, so that a line too wide shows as one).
class Terminal : public Compare {
protected:
    void TearDown() override
    {
        if (!socket_.empty())
            runProgram(kTmux, {"tmux", "-S", socket_, "kill-server"}, {"PATH=/usr/bin:/bin"});
        Compare::TearDown();
    }

    // `before` runs in the terminal's shell first (stty, say); `settings`
    // are the show's own, such as "PT_BASELINE=trace2".
    Strings screen(int width, const std::string &before = "", const std::string &settings = "")
    {
        if (!socket_.empty())
            runProgram(kTmux, {"tmux", "-S", socket_, "kill-server"}, {"PATH=/usr/bin:/bin"});
        // A server of its own each time, whose socket goes with the
        // scratch directory: one just killed may still hold its name.
        socket_ = dir_ + "/tmux-" + std::to_string(++screens_);
        const std::string command =
            before + "env -i " + settings + " PATH=" PT_BIN_DIR ":/usr/bin:/bin PT_STATE_DIR=" + state_
            + " LD_LIBRARY_PATH=" PT_STANDIN_DIR " fpShowPerformance; tmux -S " + socket_
            + " wait-for -S shown; sleep 60";
        const Strings tmux{"PATH=/usr/bin:/bin", "TERM=xterm"};
        const Outcome started =
            runProgram(kTmux,
                       {"tmux", "-S", socket_, "new-session", "-d", "-x", std::to_string(width),
                        "-y", "80", command},
                       tmux);
        EXPECT_EQ(started.status, 0) << started.err;
        if (started.status != 0)
            return {};
        // Bounded, so that a show that never ends fails rather than hangs.
        const Outcome waited = runProgram(
            "/usr/bin/timeout", {"timeout", "60", kTmux, "-S", socket_, "wait-for", "shown"}, tmux);
        EXPECT_EQ(waited.status, 0) << "the show did not end";
        const Outcome captured =
            runProgram(kTmux, {"tmux", "-S", socket_, "capture-pane", "-p", "-J"}, tmux);
        Strings lines;
        std::istringstream text(captured.out);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        return lines;
    }

    static constexpr const char *kTmux = "/usr/bin/tmux";
    std::string socket_;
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
                              "name    median_ratio  p_value  verdict\n"
                              "trace2          1.50  <0.0001  slower\n"
                              "trace3          1.08   0.0184  too few records\n"
                              "trace5          1.00   1.0000  no difference proven at 95%\n"))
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
