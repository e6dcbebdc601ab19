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

bool has(const std::string &text, const std::string &line)
{
    return text.find("\n" + line + "\n") != std::string::npos;
}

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
        const Outcome outcome = runProgram("/bin/sh", {"sh", "-c", "promtool check metrics < \"$1\"",
                                                       "sh", dir + "/pt.prom"},
                                           {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(outcome.status, 0) << what << ": " << outcome.out << outcome.err;
        EXPECT_EQ(outcome.out + outcome.err, "") << what;
    }
    removeTree(dir);
}

class Totalled : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = makeTempDir();
        fd_ = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
    }
    void TearDown() override
    {
        close(fd_);
        removeTree(dir_);
    }

    void records(const std::string &text) { ASSERT_EQ(writeFile(dir_ + "/records", text), 0); }

    Totals update(const Stamp &before, const Record *added)
    {
        Totals totals;
        EXPECT_EQ(updateTotals(fd_, before, added, totals), 0);
        return totals;
    }

    Stamp stamp()
    {
        Stamp s;
        EXPECT_EQ(stampRecords(fd_, s), 0);
        return s;
    }

    // Appends a record the way the record path does, and updates.
    Totals record(const Record &r, const std::string &line)
    {
        const Stamp before = stamp();
        EXPECT_EQ(appendLine(fd_, "records", line), 0);
        return update(before, &r);
    }

    std::string dir_;
    int fd_ = -1;
};

TEST_F(Totalled, AreRebuiltFromRecordsWhenMissingDamagedOrStale)
{
    struct Case {
        const char *what;
        std::string totals;   // written before the update; empty: none
    };
    const std::vector<Case> cases{
        {"missing", ""},
        {"damaged", "stamp 1 2\ngarbage\n"},
        {"a torn line", "stamp 0 0 0 0 0\ntrace5 1 1"},
        {"stale", "stamp 0 0 0 0 0\n"},
    };
    for (const Case &c : cases) {
        records("trace5 1000 1\ntrace5 3000 2\nsample 5000 3\n");
        unlink((dir_ + "/totals").c_str());
        if (!c.totals.empty()) {
            ASSERT_EQ(writeFile(dir_ + "/totals", c.totals), 0);
        }
        const Totals totals = update(stamp(), nullptr);
        EXPECT_EQ(totals.tallies[5].count, 2u) << c.what;
        EXPECT_EQ(static_cast<std::uint64_t>(totals.tallies[5].sumNs), 4000u) << c.what;
        EXPECT_EQ(totals.tallies[5].lastNs, 3000u) << c.what;
        EXPECT_EQ(totals.tallies[5].lastEndWallNs, 2u) << c.what;
        EXPECT_EQ(totals.tallies[0].count, 1u) << c.what;
        EXPECT_EQ(totals.stamp, stamp()) << c.what;
    }
}

TEST_F(Totalled, ARecordIsAddedWithoutReadingTheRecords)
{
    records("trace5 1000 1\n");
    update(stamp(), nullptr);
    // A count only the stored totals hold: a rebuild would lose it.
    std::string stored = readFile(dir_ + "/totals");
    const size_t at = stored.find("\ntrace5 1 ");
    ASSERT_NE(at, std::string::npos) << stored;
    stored.replace(at, 10, "\ntrace5 1000 ");
    ASSERT_EQ(writeFile(dir_ + "/totals", stored), 0);

    const Totals totals = record({9, 42, 43}, "trace9 42 43\n");
    EXPECT_EQ(totals.tallies[5].count, 1000u);
    EXPECT_EQ(totals.tallies[9].count, 1u);
    EXPECT_EQ(totals.stamp, stamp()) << "stamped after the record, ready for the next";
}

TEST_F(Totalled, MatchARebuildAfterManyRecords)
{
    records("");
    update(stamp(), nullptr);
    Totals incremental;
    for (std::uint64_t i = 1; i <= 200; ++i) {
        const Record r{static_cast<int>(i % 3), i * 997, i};
        incremental = record(r, (r.slot == 0 ? std::string("sample") : "trace" + std::to_string(r.slot))
                                    + " " + std::to_string(r.elapsedNs) + " " + std::to_string(i)
                                    + "\n");
    }
    unlink((dir_ + "/totals").c_str());
    const Totals rebuilt = update(stamp(), nullptr);
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(incremental.tallies[slot].count, rebuilt.tallies[slot].count) << slot;
        EXPECT_TRUE(incremental.tallies[slot].sumNs == rebuilt.tallies[slot].sumNs) << slot;
        EXPECT_EQ(incremental.tallies[slot].buckets, rebuilt.tallies[slot].buckets) << slot;
        EXPECT_EQ(incremental.tallies[slot].lastNs, rebuilt.tallies[slot].lastNs) << slot;
    }
}

}
