// PT_FORMAT=html as readers get it: parsed strictly by html5lib, then
// loaded in headless Chromium and measured there (tests/html_check.py),
// each page against the same show's JSON.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Strings = std::vector<std::string>;

class HtmlPage : public StandInFixture {
protected:
    Outcome shown(const char *format, const char *command, const Strings &more = {}) const
    {
        Strings environment = env();
        environment.push_back(std::string("PT_FORMAT=") + format);
        environment.insert(environment.end(), more.begin(), more.end());
        return runProgram(PT_BINARY, {command}, environment);
    }

    // The page and its JSON, written beside each other; the page's size.
    // `before` runs before each show, so that both see the same files.
    size_t write(const char *command, const std::string &name, const Strings &more = {},
                 const std::function<void()> &before = {}) const
    {
        if (before)
            before();
        const Outcome page = shown("html", command, more);
        if (before)
            before();
        const Outcome json = shown("json", command, more);
        EXPECT_EQ(page.status, 0) << page.err;
        EXPECT_EQ(page.err, json.err) << "the page warns as the JSON does";
        EXPECT_EQ(writeFile(dir_ + "/" + name + ".html", page.out), 0);
        EXPECT_EQ(writeFile(dir_ + "/" + name + ".json", json.out), 0);
        return page.out.size();
    }

    // html_check.py in `mode`; a missing tool's message, or "".
    std::string check(const char *mode, const std::string &name, const Strings &more = {}) const
    {
        Strings argv = {"python3", PT_SOURCE_DIR "/tests/html_check.py", mode,
                        dir_ + "/" + name + ".html", dir_ + "/" + name + ".json"};
        argv.insert(argv.end(), more.begin(), more.end());
        const Outcome checked = runProgram(kPython, argv, {"PATH=/usr/bin:/bin"});
        if (checked.status == 77)
            return checked.out;
        EXPECT_EQ(checked.status, 0) << mode << ' ' << name << ":\n" << checked.out << checked.err
                                     << "\npage:\n" << readFile(dir_ + "/" + name + ".html");
        return "";
    }

    // Either check runs without the other's tool; a missing one skips.
    void parsedAndBrowsed(const std::string &name, const Strings &more = {}) const
    {
        const std::string missing = check("parse", name, {state_}) + check("browse", name, more);
        if (!missing.empty())
            GTEST_SKIP() << missing;
    }
};

// Durations around `ms`, spread by a tenth of it.
std::string records(const std::string &name, int count, double ms, std::mt19937 &random)
{
    std::normal_distribution<double> spread(ms * 1e6, ms * 1e5);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const double ns = spread(random);
        text += name + " " + std::to_string(static_cast<long long>(ns > 1 ? ns : 1)) + " 1\n";
    }
    return text;
}

// Ten names against a baseline directory whose path holds markup,
// quotes and bytes that are not UTF-8, with every verdict: slower,
// faster, no difference, too few records, new and gone.
TEST_F(HtmlPage, TenNamesAgainstABaselineDirectory)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    state_ = dir_ + "/state <b>&amp;\xfe";
    const std::string outer = dir_ + "/a&b \"q\" 'r' \xff\xc2\x85 <script>alert(1)<";
    const std::string before = outer + "/script>";
    for (const std::string &d : {state_, outer, before})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    std::mt19937 random(30);
    std::string now, then;
    for (int n : {1, 2, 6, 7, 8, 100}) {
        const double ms = n == 100 ? 9 : n;
        now += records("trace" + std::to_string(n), 40, ms, random);
        then += records("trace" + std::to_string(n), 40, ms, random);
    }
    now += records("trace3", 40, 4, random) + records("trace4", 40, 2, random)
           + records("trace5", 2, 5, random) + records("trace12", 40, 3, random);
    then += records("trace3", 40, 3, random) + records("trace4", 40, 3, random)
            + records("trace5", 2, 5, random) + records("trace11", 40, 6, random);
    ASSERT_EQ(writeFile(state_ + "/records", now), 0);
    ASSERT_EQ(writeFile(before + "/records", then), 0);

    // The longest label, on the longest name, in the widest line.
    const Strings labels = {"PT_LABELS=1=parse,3=link.step,12=fresh_one,"
                            "100=decompress-large-input-batch-032"};
    Strings against = labels;
    against.push_back("PT_BASELINE=" + before);
    const size_t size = write("fpShowPerformance", "page", against);
    EXPECT_LT(size, 200000u) << "ten names and their baselines";
    const std::string json = readFile(dir_ + "/page.json");
    for (const char *verdict : {"slower", "faster", "no difference", "too few records", "new",
                                "gone"})
        EXPECT_NE(json.find(std::string("\"verdict\": \"") + verdict + "\""), std::string::npos)
            << "the fixture gives " << verdict << ":\n" << json;
    // The baseline directory's own figures, for its strips.
    const Outcome baseline = runProgram(PT_BINARY, {"fpShowPerformance"},
                                        {"PT_STATE_DIR=" + before, "PT_FORMAT=json",
                                         "LD_LIBRARY_PATH=" PT_STANDIN_DIR, labels[0]});
    ASSERT_EQ(baseline.status, 0) << baseline.err;
    ASSERT_EQ(writeFile(dir_ + "/before.json", baseline.out), 0);
    parsedAndBrowsed("page", {"--before", dir_ + "/before.json"});
}

// From 10 us to 50 ms: a logarithmic axis; the lowest median the
// baseline, so that the slower names lie right of it. One name has a
// single record: its box is a line.
TEST_F(HtmlPage, ALogarithmicAxisAgainstTheLowestMedian)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    std::mt19937 random(31);
    const std::string text = records("trace1", 30, 0.01, random) + records("trace2", 30, 0.5, random)
                             + records("trace3", 30, 40, random) + "sample 7000000 1\n";
    ASSERT_EQ(writeFile(state_ + "/records", text), 0);
    write("fpShowPerformance", "page", {"PT_LABELS=2=middle"});
    parsedAndBrowsed("page", {"--log"});
}

// Nothing recorded: a page that says so, with no picture.
TEST_F(HtmlPage, NothingRecorded)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    write("fpShowPerformance", "page");
    EXPECT_NE(readFile(dir_ + "/page.html").find("No measurements recorded."), std::string::npos);
    parsedAndBrowsed("page");
}

// Symbols and log lines as the files may hold them, markup and quotes
// included, and a C++ template's demangled name with its < > and &.
TEST_F(HtmlPage, SymbolsAndTheLogAreTables)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(state_ + "/symbols",
                        "0000000000401000 16 <script>alert(1)</script>\n"
                        "0000000000401010 8 a&b\"c'd<i>\n"
                        "0000000000401020 32 _Z1fIRKSt6vectorIiSaIiEEEvOT_\n"),
              0);
    write("fpShowSymbols", "symbols");
    EXPECT_NE(readFile(dir_ + "/symbols.json").find("std::vector<int, std::allocator<int> > const&"),
              std::string::npos)
        << "demangled: " << readFile(dir_ + "/symbols.json");
    parsedAndBrowsed("symbols");

    // Each show logs itself: the log is written anew before each.
    write("fpShowLog", "log", {}, [&] {
        ASSERT_EQ(writeFile(state_ + "/perf.log",
                            "2026-01-01T00:00:00.000Z fpBTrace 5 started\n"
                            "2026-01-01T00:00:01.000Z fpSample <script>alert(1)</script> a&b "
                            "\"q\" 'r'\n"),
                  0);
    });
    parsedAndBrowsed("log");
}

}
