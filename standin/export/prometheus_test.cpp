/*
 * Checks the Prometheus text built from known tallies, and the view's writer when a record arrives
 * at an awkward moment. Most of the tests feed records through tally, render them with exposition
 * and look for whole lines with has. The writer's test instead runs refreshView on real
 * directories, with close intercepted so that a record is appended just as the totals' lock is let
 * go. The last test hands the output to promtool, where it is installed.
 */
#include "prometheus.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"

// With the linker's --wrap=close, calls to close go to __wrap_close, and this name reaches the
// real one.
extern "C" int __real_close(int fd);

namespace {

// Armed by a test: a record appended as the totals' lock is let go, by
// a call that found it taken and left its record to the holder.
int appendIn = -1;
// Null when not armed; otherwise the line to append, newline included.
const char *appendOnRelease = nullptr;

}

// Compares device and inode to tell whether the descriptor being closed is the totals file in
// appendIn; every other close goes straight through.
extern "C" int __wrap_close(int fd)
{
    struct stat held, totals;
    if (appendOnRelease != nullptr && fstat(fd, &held) == 0
        && fstatat(appendIn, "totals", &totals, AT_SYMLINK_NOFOLLOW) == 0
        && held.st_dev == totals.st_dev && held.st_ino == totals.st_ino) {
        const char *line = appendOnRelease;
        // Disarmed before the append, so that the hook fires once and a close made within the
        // append cannot set it off again.
        appendOnRelease = nullptr;
        if (pt::perflib::appendLine(appendIn, "records", line) != 0)
            std::abort();
    }
    // The real close comes last: the record is already in the file when the lock goes.
    return __real_close(fd);
}

namespace {

using namespace pt::perflib;
using namespace pt::test;

// Expects the text to fit its 1 MiB buffer, since a cut text would make the searches that follow
// misleading.
std::string exposition(const Totals &totals, Buckets buckets = Buckets::Coarse)
{
    std::vector<char> buffer(1 << 20);
    Text text{buffer.data(), buffer.size()};
    formatExposition(text, totals, buckets);
    EXPECT_FALSE(text.full);
    return {text.data, text.used};
}

// Matches whole lines only, so a count of 2 is not found in 23. The very first line has no newline
// before it and cannot match.
bool has(const std::string &text, const std::string &line)
{
    return text.find("\n" + line + "\n") != std::string::npos;
}

// Slot 5 is shown as trace5 and slot 0 as sample. The third trace5 record is both the last added
// and the latest to end, and 5000 s lies past the last bound.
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
    // For trace5, 1 ms counts from 0.001, 1.234567 ms from 0.0025 and 9 ms from 0.01. For sample,
    // 3 s counts from 5, while 5000 s appears only in +Inf.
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

// `le` counts what is less than or equal, from the smallest bound up,
// and `_count` is the `+Inf` bucket, past the last bound too.
TEST(Prometheus, CountIsTheInfBucketFromTheSmallestRecordsUp)
{
    Totals totals;
    // 0, 1 and 1000 ns fall in the first bucket, 1001 ns in the next, and 2000 s past the last
    // bound: 3, then 4 up to 1000, then 5.
    for (std::uint64_t ns : {0ull, 1ull, 1000ull, 1001ull, 2000000000000ull})
        tally(totals, {3, ns, 1});
    const std::string text = exposition(totals);
    const std::string bucket = "pt_measurement_duration_seconds_bucket{measurement=\"trace3\",le=\"";
    for (const auto &[le, below] : std::vector<std::pair<std::string, int>>{
             {"0.000001", 3}, {"0.0000025", 4}, {"1000", 4}, {"+Inf", 5}})
        EXPECT_TRUE(has(text, bucket + le + "\"} " + std::to_string(below))) << le << "\n" << text;
    EXPECT_TRUE(has(text, "pt_measurement_duration_seconds_count{measurement=\"trace3\"} 5")) << text;
}

// A record that comes while the view's writer still holds the totals,
// after its last look, is its to show: it looks again once it lets go.
TEST(Prometheus, TheWriterLooksAgainAfterLettingTheTotalsGo)
{
    const std::string dir = makeTempDir();
    const std::string state = dir + "/state";
    const std::string textfiles = dir + "/textfiles";
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    // The child's result tells what went wrong: 1 for the setup, 2 for refreshView failing or the
    // hook never firing, 3 for a wrong count.
    const Outcome outcome = runInChild([&] {
        setenv("PT_TEXTFILE_DIR", textfiles.c_str(), 1);
        const int fd = open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || appendLine(fd, "records", "trace5 1000 1\n") != 0)
            return 1;
        appendIn = fd;
        appendOnRelease = "trace5 2000 2\n";
        // The first pass sums one record. Letting the lock go appends the second, so the stamp
        // differs from the one seen and refreshView must go round again; without that the count
        // would stay 1.
        if (refreshView(fd, kUnknown) != 0 || appendOnRelease != nullptr)
            return 2;
        const std::string prom = readFile(textfiles + "/pt.prom");
        std::fprintf(stderr, "%s", prom.c_str());
        return has(prom, "pt_measurement_duration_seconds_count{measurement=\"trace5\"} 2") ? 0 : 3;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    removeTree(dir);
}

TEST(Prometheus, PromtoolAcceptsTheFile)
{
    if (access("/usr/bin/promtool", X_OK) != 0)
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
    const std::string dir = makeTempDir();
    // Empty totals leave just the HELP and TYPE lines, which must pass as well.
    for (const auto &[what, totals] : std::vector<std::pair<const char *, Totals>>{
             {"with records", fixture()}, {"empty", Totals{}}}) {
        ASSERT_EQ(writeFile(dir + "/pt.prom", exposition(totals)), 0);
        // The second "sh" becomes $0, so the file's path arrives as $1 and needs no quoting of its
        // own.
        const Outcome outcome = runProgram("/bin/sh", {"sh", "-c", "promtool check metrics < \"$1\"",
                                                       "sh", dir + "/pt.prom"},
                                           {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(outcome.status, 0) << what << ": " << outcome.out << outcome.err;
        // Silence is required besides success, so a mere remark from promtool fails the test too.
        EXPECT_EQ(outcome.out + outcome.err, "") << what;
    }
    removeTree(dir);
}

}
