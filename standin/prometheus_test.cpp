/*
 * Builds totals from a few hand-made records, formats them in memory and looks for exact series
 * lines; a second test hands that text, and the text of empty totals, to promtool where it is
 * installed. The expected numbers follow from fixture, so a change to its records changes them.
 */
#include "prometheus.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "files.h"

namespace {

using namespace pt::perflib;
using namespace pt::test;

std::string exposition(const Totals &totals)
{
    std::vector<char> buffer(1 << 20);
    Text text{buffer.data(), buffer.size()};
    formatExposition(text, totals);
    EXPECT_FALSE(text.full);
    return {text.data, text.used};
}

// The newlines on both sides make this a whole-line match, so a count of 1 is not found in 10. The
// very first line of the text has no newline before it and cannot be matched.
bool has(const std::string &text, const std::string &line)
{
    return text.find("\n" + line + "\n") != std::string::npos;
}

// Slot 5 prints as trace5 and slot 0 as sample. The third record of trace5 is both the last one
// added and the latest to end, so it supplies the expected "last" values.
Totals fixture()
{
    Totals totals;
    // 1 ms sits on a bound: `le` counts what is less than or equal.
    for (const Record &r : {Record{5, 1234567, 1767052800123456789}, Record{5, 1000000, 2},
                            Record{5, 9000000, 1767052801000000000}, Record{0, 3000000000, 7},
                            Record{0, 5000000000000, 8}})
        tally(totals, r);
    return totals;
}

TEST(Prometheus, HistogramCountsAreCumulativeAndEndInInf)
{
    const std::string text = exposition(fixture());
    const char *bucket = "pt_measurement_duration_seconds_bucket";
    // Each row gives a bound and the counts for trace5 and sample. The 1 ms record is in from
    // 0.001, 1.234567 ms from 0.0025 and 9 ms from 0.01. The 3 s of sample first shows at 5, while
    // its 5000 s is past the 1000 bound and appears in +Inf alone.
    for (const auto &[le, trace5, sample] :
         std::vector<std::tuple<std::string, int, int>>{{"0.000001", 0, 0}, {"0.001", 1, 0},
                                                        {"0.0025", 2, 0}, {"0.005", 2, 0},
                                                        {"0.01", 3, 0}, {"2.5", 3, 0},
                                                        {"5", 3, 1}, {"1000", 3, 1},
                                                        {"+Inf", 3, 2}}) {
        EXPECT_TRUE(has(text, std::string(bucket) + "{measurement=\"trace5\",le=\"" + le + "\"} "
                                  + std::to_string(trace5)))
            << le << "\n" << text;
        EXPECT_TRUE(has(text, std::string(bucket) + "{measurement=\"sample\",le=\"" + le + "\"} "
                                  + std::to_string(sample)))
            << le;
    }
    // 1234567 + 1000000 + 9000000 ns is 11234567 ns, printed with nine decimals.
    EXPECT_TRUE(has(text, "pt_measurement_duration_seconds_sum{measurement=\"trace5\"} 0.011234567"));
    EXPECT_TRUE(has(text, "pt_measurement_duration_seconds_count{measurement=\"trace5\"} 3"));
    EXPECT_TRUE(has(text, "pt_measurement_duration_seconds_sum{measurement=\"sample\"} 5003.000000000"));
    EXPECT_TRUE(has(text, "pt_measurement_last_duration_seconds{measurement=\"trace5\"} 0.009000000"));
    EXPECT_TRUE(has(text, "pt_measurement_last_end_timestamp_seconds{measurement=\"trace5\"} "
                          "1767052801.000000000"));
    EXPECT_EQ(text.find("trace1\""), std::string::npos) << "names without records have no series";
}

TEST(Prometheus, PromtoolAcceptsTheFile)
{
    if (access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
    const std::string dir = makeTempDir();
    for (const auto &[what, totals] : std::vector<std::pair<const char *, Totals>>{
             {"with records", fixture()}, {"empty", Totals{}}}) {
        ASSERT_EQ(writeFile(dir + "/pt.prom", exposition(totals)), 0);
        // The shell feeds the file to promtool's standard input; the path travels as $1, so it
        // needs no quoting inside the script.
        const Outcome outcome = runProgram("/bin/sh", {"sh", "-c", "promtool check metrics < \"$1\"",
                                                       "sh", dir + "/pt.prom"},
                                           {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(outcome.status, 0) << what << ": " << outcome.out << outcome.err;
        EXPECT_EQ(outcome.out + outcome.err, "") << what;
    }
    removeTree(dir);
}

}
