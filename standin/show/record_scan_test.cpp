// The records scan: its fast path never takes a line the strict parser
// refuses, parts split anywhere come to the figures of one pass, and
// the figures agree with an independent reckoning in Python.
#include "record_scan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <pthread.h>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "python.h"
#include "base/text.h"

// How many threads may still start; -1 for any number.
static int threadsLeft = -1;

extern "C" int __real_pthread_create(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attributes,
                                     void *(*run)(void *), void *argument)
{
    if (threadsLeft == 0)
        return EAGAIN;
    if (threadsLeft > 0)
        --threadsLeft;
    return __real_pthread_create(thread, attributes, run, argument);
}

// Armed by a test: the `failAt`-th allocation of `failSize` bytes (the
// count times the size) fails, as memory running out mid-scan would.
static std::atomic<int> allocations{0};
static int failAt = 0;
static size_t failSize = 0;

extern "C" void *__real_calloc(size_t, size_t);

extern "C" void *__wrap_calloc(size_t count, size_t size)
{
    if (failAt > 0 && count * size == failSize && ++allocations == failAt) {
        errno = ENOMEM;
        return nullptr;
    }
    return __real_calloc(count, size);
}

namespace {

using namespace pt::perflib;
using namespace pt::test;

struct Line {
    std::string text;      // without its newline
    bool good;             // a record by parseRecord
    bool plain = false;    // taken by the fast path
};

std::string digits(size_t n, char c = '9')
{
    return std::string(n, c);
}

// Good lines the fast path takes, good lines it leaves to the strict
// parser, and every kind of damage, near the fast path's edges.
const std::vector<Line> &lines()
{
    static const std::vector<Line> table{
        {"trace1 0 0", true, true},
        {"trace9 5 6", true, true},
        {"trace10 1234567 1767052800000000000", true, true},
        {"trace99 1 1", true, true},
        {"trace100 1 1", true, true},
        {"trace128 7 8", true, true},
        {"sample 2000000 1", true, true},
        {"trace7 0001 01", true, true},   // leading zeros are digits
        {"trace7 " + digits(19) + " " + digits(19), true, true},
        // Twenty digits may not fit: the strict parser weighs them.
        {"trace7 18446744073709551615 1", true},
        {"trace7 1 18446744073709551615", true},
        {"trace7 18446744073709551616 1", false},
        {"trace7 1 18446744073709551616", false},
        {"trace7 " + digits(21, '1') + " 1", false},
        {"trace7 1 " + digits(21, '1'), false},
        {"trace7 1 " + digits(40, '1'), false},
        {"trace0 1 1", false},
        {"trace05 1 1", false},
        {"trace129 1 1", false},
        {"trace200 1 1", false},
        {"trace1000 1 1", false},
        {"trace1281 1 1", false},
        {"trace 1 1", false},
        {"tracex 1 1", false},
        {"Trace1 1 1", false},
        {"sample1 1 1", false},
        {"samples 1 1", false},
        {"sampl 1 1", false},
        {"trace5 -1 1", false},
        {"trace5 +1 1", false},
        {"trace5 1 -1", false},
        {"trace5 1.5 1", false},
        {"trace5 1 1 extra", false},
        {"trace5 1 1 ", false},
        {" trace5 1 1", false},
        {"trace5  1 1", false},
        {"trace5 1  1", false},
        {"trace5\t1 1", false},
        {"trace5 1\t1", false},
        {"trace5 1 1\r", false},
        {"trace5 1 1\x18", false},   // a torn line closed by the next append
        {"trace5 1 1\x7f", false},
        {"trace5 \x80\x31 1", false},
        {"trace5 1 \xb9", false},
        {std::string("trace5 1\0 1", 11), false},
        {std::string("trace5 1 1\0", 11), false},
        {"trace5 1", false},
        {"trace5 1 ", false},
        {"trace5 ", false},
        {"trace5", false},
        {"sample", false},
        {"", false},
        {" ", false},
        {"garbage", false},
        {"\x01\x02\xff binary", false},
        {digits(300, 'x'), false},
        {"trace5 1 " + digits(300, '1'), false},
    };
    return table;
}

// `line`, its newline, then what lies after it in a buffer: digits that
// a loose parser would run on into, then the padding the scan keeps.
std::string inBuffer(const std::string &line)
{
    return line + "\n" + digits(8, '7') + " 1\n" + std::string(kScanPadding, '\0');
}

TEST(RecordScan, TheFastPathTakesOnlyWhatTheStrictParserTakes)
{
    for (const Line &l : lines()) {
        const std::string shown = "\"" + l.text.substr(0, 60) + "\"";
        Record strict;
        ASSERT_EQ(parseRecord(l.text, strict), l.good) << shown;
        const std::string buffer = inBuffer(l.text);
        Record fast;
        const bool taken = parseRecordFast(buffer.data(), buffer.data() + l.text.size(), fast);
        EXPECT_EQ(taken, l.plain) << shown;
        if (taken) {
            EXPECT_EQ(fast.slot, strict.slot) << shown;
            EXPECT_EQ(fast.elapsedNs, strict.elapsedNs) << shown;
        }
    }
}

// Every length of each field, against the strict parser's values.
TEST(RecordScan, TheFastPathReadsEveryFieldLength)
{
    std::mt19937_64 random(11);
    for (int length = 1; length <= 20; ++length)
        for (int round = 0; round < 50; ++round) {
            std::string number;
            for (int i = 0; i < length; ++i)
                number += static_cast<char>('0' + random() % 10);
            for (const std::string &line :
                 {"trace3 " + number + " 1", "sample 1 " + number, "trace12 " + number + " " + number}) {
                Record strict, fast;
                const bool good = parseRecord(line, strict);
                const std::string buffer = inBuffer(line);
                const bool taken = parseRecordFast(buffer.data(), buffer.data() + line.size(), fast);
                if (length < 20) {
                    ASSERT_TRUE(good) << line;
                    ASSERT_TRUE(taken) << line;
                    EXPECT_EQ(fast.elapsedNs, strict.elapsedNs) << line;
                    EXPECT_EQ(fast.slot, strict.slot) << line;
                } else {
                    EXPECT_FALSE(taken) << "twenty digits go to the strict parser: " << line;
                }
            }
        }
}

class ScanFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = makeTempDir();
        state_ = dir_ + "/state";
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
        dirFd_ = open(state_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(dirFd_, 0);
    }
    void TearDown() override
    {
        close(dirFd_);
        removeTree(dir_);
    }

    void writeRecords(const std::string &text)
    {
        const std::string path = state_ + "/records";
        ASSERT_EQ(writeFile(path, text), 0);
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    }

    std::string dir_, state_;
    int dirFd_ = -1;
};

struct Scanned {
    std::unique_ptr<Figures[]> figures{new Figures[kSlots]()};
    size_t damaged = 0;
};

// The figures of `text` line by line through parseRecord alone.
Scanned strictly(const std::string &text)
{
    Scanned s;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        Record r;
        if (in.eof())
            ++s.damaged;   // no newline after it
        else if (parseRecord(line, r))
            addValue(s.figures[r.slot], r.elapsedNs);
        else
            ++s.damaged;
    }
    return s;
}

// The first way in which two sets of figures differ, or "": they must be
// equal in every part of their state, as after one pass.
std::string difference(const Figures &a, const Figures &b)
{
    if (a.count != b.count)
        return "count " + std::to_string(a.count) + " against " + std::to_string(b.count);
    if (a.count == 0)
        return "";
    if (a.total != b.total || a.min != b.min || a.max != b.max)
        return "total, min or max";
    if (a.squares != b.squares || a.squaresHigh != b.squaresHigh)
        return "sum of squares";
    if (a.buckets != b.buckets)
        return "histogram";
    // The values are kept, in the file's order, only up to the bound.
    for (size_t i = 0; a.count <= kExactValues && i < a.count; ++i)
        if (a.values[i] != b.values[i])
            return "value " + std::to_string(i);
    return "";
}

std::string difference(const Scanned &a, const Scanned &b)
{
    if (a.damaged != b.damaged)
        return std::to_string(a.damaged) + " damaged lines against " + std::to_string(b.damaged);
    for (int slot = 0; slot < kSlots; ++slot)
        if (const std::string d = difference(a.figures[slot], b.figures[slot]); !d.empty())
            return "slot " + std::to_string(slot) + ": " + d;
    return "";
}

// The table's lines, good and damaged, and a tail.
std::string tableFile(const char *tail)
{
    std::string text;
    for (const Line &l : lines())
        text += l.text + "\n";
    return text + tail;
}

// The table a few times over, so that every part of a scan meets good
// lines and damaged ones.
std::string spreadTable(const char *tail)
{
    std::string text;
    for (int round = 0; round < 4; ++round)
        text += tableFile("");
    return text + tail;
}

// The longest record (50 bytes), one byte more, and lengths about them,
// in an order that puts their ends at every offset of a block.
std::string longestLines(const std::string &tail)
{
    const std::string most = "18446744073709551615";
    const std::vector<std::string> shapes{
        "trace128 " + most + " " + most,
        "trace128 " + most + " " + most + "0",
        "trace12 " + most + " " + most,
        "trace128 " + digits(19) + " " + digits(19),
        "sample " + most + " " + most,
        "trace7 1 1",
    };
    std::string text;
    for (size_t i = 0; i < 60; ++i)
        text += shapes[(i * i + i / 7) % shapes.size()] + "\n";
    return text + tail;
}

// Two parts split at every offset of the file, read a block at a time:
// every line is read once, by the part it starts in, whole, the longest
// across every boundary; a last line without its newline, however
// long, is one damaged line.
TEST_F(ScanFile, PartsSplitAnywhereReadEachLineOnce)
{
    const std::string longest = "trace128 18446744073709551615 18446744073709551615";
    for (const std::string &text :
         {tableFile(""), tableFile("trace5 1 2"), tableFile(digits(300, 'x').c_str()),
          longestLines(longest), longestLines("trace5 1 " + digits(600, '1'))}) {
        writeRecords(text);
        const Scanned expected = strictly(text);
        const int fd = openat(dirFd_, "records", O_RDONLY);
        ASSERT_GE(fd, 0);
        const off_t size = static_cast<off_t>(text.size());
        Scanned got;
        for (off_t split = 0; split <= size; ++split) {
            for (int slot = 0; slot < kSlots; ++slot)
                got.figures[slot] = {};
            got.damaged = 0;
            bool tail = false;
            for (const auto &[from, to] : {std::pair{off_t{0}, split}, std::pair{split, size}}) {
                ScanPart part{from, to, got.figures.get(), 0, false, 0};
                ASSERT_EQ(scanPart(fd, size, part, 256), 0);
                got.damaged += part.damaged;
                tail = tail || part.tail;
            }
            got.damaged += tail;
            ASSERT_EQ(difference(got, expected), "") << "split at " << split << " of " << size;
        }
        close(fd);
    }
}

// Every number of threads and block size comes to the same figures and
// the same one warning.
TEST_F(ScanFile, ThreadsAndBlocksComeToTheFiguresOfOnePass)
{
    const std::string text = spreadTable("trace9 9");
    writeRecords(text);
    const Scanned expected = strictly(text);
    for (int threads = 1; threads <= 4; ++threads)
        for (size_t block : {256u, 300u, 4096u, 1u << 20}) {
            const std::string what = std::to_string(threads) + " threads, blocks of " + std::to_string(block);
            const Outcome outcome = runInChild([&] {
                Scanned got;
                if (scanRecords(dirFd_, got.figures.get(), threads, block) != 0)
                    return 1;
                got.damaged = expected.damaged;   // the warning tells the count
                std::printf("%s", difference(got, expected).c_str());
                return 0;
            });
            EXPECT_EQ(outcome.status, 0) << what;
            EXPECT_EQ(outcome.out, "") << what;
            EXPECT_EQ(outcome.err, "libpt: records: skipped " + std::to_string(expected.damaged)
                                       + " damaged lines\n")
                << what;
        }
}

// Threads that cannot be started (RLIMIT_NPROC, memory) leave their
// parts to the caller: the figures are whole all the same.
TEST_F(ScanFile, PartsWhoseThreadsCannotStartAreReadAllTheSame)
{
    const std::string text = spreadTable("");
    writeRecords(text);
    const Scanned expected = strictly(text);
    for (int left : {0, 1, 2}) {
        const Outcome outcome = runInChild([&] {
            threadsLeft = left;
            Scanned got;
            if (scanRecords(dirFd_, got.figures.get(), 4, 256) != 0)
                return 1;
            got.damaged = expected.damaged;
            std::printf("%s", difference(got, expected).c_str());
            return 0;
        });
        EXPECT_EQ(outcome.status, 0) << left << " threads started";
        EXPECT_EQ(outcome.out, "") << left << " threads started";
        EXPECT_EQ(outcome.err, "libpt: records: skipped " + std::to_string(expected.damaged)
                                   + " damaged lines\n")
            << left << " threads started";
    }
}

// Memory that runs out mid-scan: a part's buffer that cannot be had is
// an error, never a file read short; a part whose figures cannot be had
// leaves its lines to the part before, and the figures are whole.
TEST_F(ScanFile, AFailedAllocationIsAnErrorOrLeavesItsLinesToAnotherPart)
{
    const std::string text = spreadTable("");
    writeRecords(text);
    const Scanned expected = strictly(text);
    const std::string skipped = "libpt: records: skipped " + std::to_string(expected.damaged)
                                + " damaged lines\n";
    const struct {
        const char *what;
        size_t size;   // of the allocation that fails
        int nth;
        const char *err;   // "" for the figures of one pass and the usual warning
        int result;
    } cases[] = {
        // The buffer: a carry of 64 bytes, a block of 256, the padding.
        {"the first part's buffer", kScanPadding + 256 + 64, 1,
         "libpt: cannot read records: Cannot allocate memory\n", -1},
        {"the last part's buffer", kScanPadding + 256 + 64, 4,
         "libpt: cannot read records: Cannot allocate memory\n", -1},
        {"the second part's figures", kSlots * sizeof(Figures), 1, "", 0},
        {"the last part's figures", kSlots * sizeof(Figures), 3, "", 0},
    };
    for (const auto &c : cases) {
        const Outcome outcome = runInChild([&] {
            Scanned got;
            failSize = c.size;
            failAt = c.nth;
            const int result = scanRecords(dirFd_, got.figures.get(), 4, 256);
            failAt = 0;
            std::printf("%d %d", result, allocations.load() >= c.nth);
            if (result == 0) {
                got.damaged = expected.damaged;
                std::printf(" %s", difference(got, expected).c_str());
            }
            return 0;
        });
        EXPECT_EQ(outcome.out, std::to_string(c.result) + " 1" + (c.result == 0 ? " " : ""))
            << c.what;
        EXPECT_EQ(outcome.err, *c.err == '\0' ? skipped : c.err) << c.what;
    }
}

// An independent reckoning: exact integers for count, total, extremes,
// mean and deviation, NumPy for the percentiles.
constexpr const char *kOracle = R"(
import sys, numpy
from decimal import Decimal, getcontext
from fractions import Fraction
getcontext().prec = 60
names = {}
for line in open(sys.argv[1]):
    name, elapsed, _ = line.split(' ')
    names.setdefault(name, []).append(int(elapsed))
for name, v in sorted(names.items()):
    n, t = len(v), sum(v)
    spread = Fraction(n * sum(x * x for x in v) - t * t, n * (n - 1)) if n > 1 else Fraction(0)
    deviation = (Decimal(spread.numerator) / Decimal(spread.denominator)).sqrt()
    p = numpy.percentile(numpy.array(v, dtype=numpy.float64), [50, 95, 99])
    print(name, n, t, min(v), max(v), Decimal(t) / Decimal(n), deviation, *('%.17g' % x for x in p))
)";

struct Expected {
    std::uint64_t count;
    std::string total;
    std::uint64_t min, max;
    long double mean, deviation;
    double percentiles[3];
};

TEST_F(ScanFile, FiguresAgreeWithAnIndependentReckoning)
{
    if (!havePythonModules({"numpy"}))
        GTEST_SKIP() << "python3 with NumPy is not installed";
    std::mt19937_64 random(5);
    std::lognormal_distribution<double> lognormal(std::log(2e6), 1.5);
    // Names whose values the parts share: a few (kept exactly), at the
    // edge of those kept, many, squares past 128 bits, and a large mean
    // with a small spread, where cancellation would show.
    const struct {
        const char *name;
        int count;
        std::function<std::uint64_t(int)> value;
    } sets[] = {
        {"trace1", 5, [](int i) { return std::uint64_t(1000 + 7 * i); }},
        {"trace2", kExactValues, [&](int) { return std::uint64_t(lognormal(random)); }},
        {"trace3", kExactValues + 1, [&](int) { return std::uint64_t(lognormal(random)); }},
        {"trace4", 30000, [&](int) { return std::uint64_t(lognormal(random)); }},
        {"trace5", 64, [&](int) { return (std::uint64_t{1} << 63) + random() % (std::uint64_t{1} << 62); }},
        {"trace6", 3000, [&](int) { return 1000000000000000000u + random() % 1000; }},
        {"trace128", 2, [](int i) { return std::uint64_t(i == 0 ? 1 : UINT64_MAX); }},
        {"sample", 1, [](int) { return std::uint64_t(42); }},
    };
    std::vector<std::string> all;
    for (const auto &set : sets)
        for (int i = 0; i < set.count; ++i)
            all.push_back(std::string(set.name) + " " + std::to_string(set.value(i)) + " 1767052800000000000\n");
    std::shuffle(all.begin(), all.end(), random);
    std::string text;
    for (const std::string &line : all)
        text += line;
    writeRecords(text);

    const Outcome oracle = runProgram(kPython, {"python3", "-c", kOracle, state_ + "/records"}, {});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    std::map<std::string, Expected> expected;
    std::istringstream in(oracle.out);
    for (std::string name; in >> name;) {
        Expected &e = expected[name];
        in >> e.count >> e.total >> e.min >> e.max >> e.mean >> e.deviation >> e.percentiles[0]
            >> e.percentiles[1] >> e.percentiles[2];
    }
    ASSERT_EQ(expected.size(), std::size(sets)) << oracle.out;

    Scanned one;
    ASSERT_EQ(scanRecords(dirFd_, one.figures.get(), 1, 4096), 0);
    for (int threads = 1; threads <= 4; ++threads) {
        Scanned got;
        ASSERT_EQ(scanRecords(dirFd_, got.figures.get(), threads, 4096), 0);
        got.damaged = one.damaged;
        EXPECT_EQ(difference(got, one), "") << threads << " threads";
        for (const auto &[name, e] : expected) {
            const std::string what = name + ", " + std::to_string(threads) + " threads";
            Figures &f = got.figures[slotOf(name)];
            settle(f);
            EXPECT_EQ(f.count, e.count) << what;
            char total[48];
            Text t{total, sizeof total};
            appendDecimal(t, f.total);
            EXPECT_EQ(std::string(total, t.used), e.total) << what;
            EXPECT_EQ(f.min, e.min) << what;
            EXPECT_EQ(f.max, e.max) << what;
            EXPECT_NEAR(static_cast<double>(static_cast<long double>(f.total) / f.count / e.mean), 1,
                        1e-15)
                << what;
            if (e.deviation == 0)
                EXPECT_EQ(deviationOf(f), 0) << what;
            else
                EXPECT_NEAR(static_cast<double>(deviationOf(f) / e.deviation), 1, 1e-15) << what;
            const double ps[] = {50, 95, 99};
            for (int i = 0; i < 3; ++i) {
                const double got = static_cast<double>(percentileOf(f, ps[i]));
                // Exact where the values are kept, else the histogram's bound.
                const double bound = f.count <= kExactValues ? 1e-12 : 1.0 / 256;
                EXPECT_NEAR(got / e.percentiles[i], 1, bound) << what << ", p" << ps[i];
            }
        }
    }
}

}
