// What the stand-in records and shows: the figures, every trace value,
// and the quiet commands on an empty directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Measurement = StandInFixture;

constexpr const char *kHeader =
    "name      count  mean_ms  stddev_ms  min_ms  median_ms  p95_ms  p99_ms  max_ms  total_ms\n";

// The elapsed milliseconds that fpETrace printed, or -1.
double printedMs(const std::string &out, int trace)
{
    const std::string prefix = "Measurement " + std::to_string(trace) + ": ";
    if (!out.starts_with(prefix) || !out.ends_with(" ms\n"))
        return -1;
    return std::stod(out.substr(prefix.size()));
}

TEST_F(Measurement, FiguresOfAnUnevenSet)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(state_ + "/records",
                        "trace5 1234567 1\n"
                        "trace5 9000000 2\n"
                        "trace5 2000000 3\n"
                        "trace128 1 4\n"
                        "sample 7000500 5\n"), 0);
    EXPECT_EQ(ok({"fpShowPerformance"}),
              std::string(kHeader)
                  + "sample        1    7.001      0.000   7.001      7.001   7.001   7.001   7.001     7.001\n"
                    "trace5        3    4.078      4.280   1.235      2.000   8.300   8.860   9.000    12.235\n"
                    "trace128      1    0.000      0.000   0.000      0.000   0.000   0.000   0.000     0.000\n");
}

// The largest values a record can hold, and a total past 64 bits: every
// column widens to its widest cell, and no two cells touch.
// A file large enough to be read in parts shows, to the last digit,
// what one CPU reading it whole shows: the parts cut lines anywhere, and
// names with few records have them spread over several parts.
TEST_F(Measurement, AFileReadInPartsShowsWhatOneCpuShows)
{
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one CPU: the show reads in one part only";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    std::mt19937_64 random(3);
    std::lognormal_distribution<double> duration(std::log(3e6), 1.2);
    std::string text;
    char line[96];
    while (text.size() < (64u << 20)) {
        const int slot = static_cast<int>(random() % 200);
        // Names past 128 stand for a few rare ones, and for damage.
        const auto ns = static_cast<unsigned long long>(duration(random));
        if (slot <= 120)
            std::snprintf(line, sizeof line, "trace%d %llu 1767052800000000000\n", slot + 1, ns);
        else if (slot == 121 && random() % 2000 == 0)
            std::snprintf(line, sizeof line, "trace125 %llu 1\n", ns);
        else if (slot == 122 && random() % 500 == 0)
            std::snprintf(line, sizeof line, "trace%llu 1 1 damaged\n", ns);
        else
            continue;
        text += line;
    }
    ASSERT_EQ(writeFile(state_ + "/records", text), 0);
    ASSERT_EQ(chmod((state_ + "/records").c_str(), 0600), 0);
    std::vector<std::string> env = this->env();
    env.push_back("PT_FORMAT=json");
    const Outcome parts = runProgram(PT_BINARY, {"fpShowPerformance"}, env);
    const Outcome whole = runProgram(PT_BINARY, {"fpShowPerformance"}, env, [] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        return sched_setaffinity(0, sizeof one, &one);
    });
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_TRUE(contains(whole.out, "\"name\": \"trace125\"")) << whole.out;
    EXPECT_TRUE(whole.err.starts_with("libpt: records: skipped ")) << whole.err;
    EXPECT_EQ(parts.out, whole.out);
    EXPECT_EQ(parts.err, whole.err);
}

TEST_F(Measurement, ColumnsStayAlignedWhateverTheWidths)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(state_ + "/records",
                        "trace1 18446744073709551615 1\n"
                        "trace1 18446744073709551615 2\n"
                        "trace100 1 3\n"),
              0);
    const std::string shown = ok({"fpShowPerformance"});
    EXPECT_EQ(rowOf(shown, "trace1").back(), "36893488147419.103") << shown;
    EXPECT_EQ(rowOf(shown, "trace1")[2], "18446744073709.552") << shown;
    std::vector<std::string> rows;
    for (size_t at = 0, end; at < shown.size(); at = end + 1) {
        end = shown.find('\n', at);
        rows.push_back(shown.substr(at, end - at));
    }
    ASSERT_EQ(rows.size(), 3u) << shown;
    // Figures and their titles are right-aligned: past the name, every
    // line's cells end at the same columns, ten cells apart by blanks.
    const auto ends = [](const std::string &row) {
        std::vector<size_t> at;
        for (size_t i = 0; i < row.size(); ++i)
            if (row[i] != ' ' && (i + 1 == row.size() || row[i + 1] == ' '))
                at.push_back(i);
        return std::vector<size_t>(at.begin() + 1, at.end());
    };
    for (const std::string &row : rows) {
        EXPECT_EQ(ends(row).size(), 9u) << row;
        EXPECT_EQ(ends(row), ends(rows[0])) << shown;
    }
}

// Past the values kept for exact percentiles, min and max are the
// smallest and largest values wherever they sit in the file: first, at
// the last value kept, just past it, or last.
TEST_F(Measurement, PastTheValuesKeptMinAndMaxAreWhereverTheySit)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    constexpr size_t kCount = 2000;
    const size_t places[] = {0, 1023, 1024, kCount - 1};
    std::string records;
    for (size_t name = 0; name < std::size(places); ++name)
        for (size_t i = 0; i < kCount; ++i) {
            // 3 to 5 ms, the minimum of 1 ms at one place, the maximum
            // of 9 ms at another.
            std::uint64_t ns = 3000000 + (i * 7919) % 2000000;
            if (i == places[name])
                ns = 1000000;
            else if (i == places[(name + 1) % std::size(places)])
                ns = 9000000;
            records += "trace" + std::to_string(name + 1) + " " + std::to_string(ns) + " 1\n";
        }
    ASSERT_EQ(writeFile(state_ + "/records", records), 0);
    const std::string shown = ok({"fpShowPerformance"});
    for (size_t name = 0; name < std::size(places); ++name) {
        const std::vector<std::string> row = rowOf(shown, "trace" + std::to_string(name + 1));
        ASSERT_EQ(row.size(), 10u) << shown;
        EXPECT_EQ(row[4], "1.000") << "min at " << places[name] << ":\n" << shown;
        EXPECT_EQ(row[8], "9.000") << "max at " << places[(name + 1) % std::size(places)] << ":\n"
                                   << shown;
    }
}

TEST_F(Measurement, EveryTraceValueMakesARound)
{
    for (const char *value : {"1", "99", "100", "128"}) {
        ok({"fpBTrace", value});
        const std::string ended = ok({"fpETrace", value});
        EXPECT_GE(printedMs(ended, std::stoi(value)), 0) << ended;
    }
    // With no argument both ends take 128, whichever end leaves it out.
    ok({"fpBTrace"});
    EXPECT_GE(printedMs(ok({"fpETrace", "128"}), 128), 0);
    ok({"fpBTrace", "128"});
    EXPECT_GE(printedMs(ok({"fpETrace"}), 128), 0);

    const std::string shown = ok({"fpShowPerformance"});
    EXPECT_EQ(lines(shown), 5u) << shown;
    for (const auto &[name, count] : std::vector<std::pair<const char *, const char *>>{
             {"trace1", "1"}, {"trace99", "1"}, {"trace100", "1"}, {"trace128", "3"}})
        EXPECT_EQ(countOf(shown, name), count) << name << " in\n" << shown;
}

TEST_F(Measurement, ARoundAroundASleepIsTimedFromBothSides)
{
    ok({"fpBTrace", "3"});
    usleep(50000);
    const double ms = printedMs(ok({"fpETrace", "3"}), 3);
    EXPECT_GE(ms, 50.0);
    EXPECT_LT(ms, 10000.0) << "a generous bound: only a gross fault reaches it";

    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    const std::string shown = ok({"fpShowPerformance"});
    EXPECT_EQ(countOf(shown, "trace3"), "1") << shown;
    EXPECT_TRUE(shown.ends_with(std::string(" ") + text + "\n")) << text << " in\n" << shown;
}

// Beginning an open measurement again times it from the new start: its
// new line in the table supersedes the old one.
TEST_F(Measurement, ARestartTimesFromTheNewStart)
{
    ok({"fpBTrace", "3"});
    ok({"fpBTrace", "4"});
    usleep(50000);
    const auto restarted = std::chrono::steady_clock::now();
    ok({"fpBTrace", "3"});
    const std::string open = readFile(state_ + "/open");
    EXPECT_EQ(lines(open), 3u) << open;
    EXPECT_TRUE(open.substr(open.rfind('\n', open.size() - 2) + 1).starts_with("3 ")) << open;
    const double ms = printedMs(ok({"fpETrace", "3"}), 3);
    const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - restarted;
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, since.count());
}

// Purging and destroying nothing is no error and needs no warning.
TEST_F(Measurement, PurgeAndDestroyAreQuietOnNothing)
{
    const struct {
        const char *command;
        const char *said;
    } cases[] = {
        {"fpPurgeSymbols", "Symbols purged.\n"},
        {"fpPurgePerformance", "Performance data purged.\n"},
        {"fpDestroy",
         "Destroyed: 0 open measurements ended unrecorded; measurements and symbols removed.\n"},
        {"fpDestroyPLog", "Perf log destroyed.\n"},
    };
    // The first pass starts with no directory; the second finds it empty.
    for (const char *when : {"fresh", "emptied"})
        for (const auto &c : cases)
            EXPECT_EQ(ok({c.command}), c.said) << when;
}

}
