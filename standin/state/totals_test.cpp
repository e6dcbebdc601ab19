#include "totals.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "append.h"

extern "C" int __real_fstat(int fd, struct stat *st);
extern "C" ssize_t __real_pread(int fd, void *buffer, size_t size, off_t offset);

namespace {

// Armed by a test: the file to remove just before the next fstat, as a
// purge may remove it between another call's open and its check.
int removeIn = -1;
const char *removeFirst = nullptr;

}

extern "C" int __wrap_fstat(int fd, struct stat *st)
{
    if (removeFirst != nullptr) {
        unlinkat(removeIn, removeFirst, 0);
        removeFirst = nullptr;
    }
    return __real_fstat(fd, st);
}

namespace {

// Armed by a test: the file to cut to `cutTo` bytes just before the next
// pread, as another process may shorten it while it is read.
const char *cutFirst = nullptr;
off_t cutTo = 0;

}

extern "C" ssize_t __wrap_pread(int fd, void *buffer, size_t size, off_t offset)
{
    if (cutFirst != nullptr) {
        const int cut = truncate(cutFirst, cutTo);
        (void)cut;   // a failure shows as no message
        cutFirst = nullptr;
    }
    return __real_pread(fd, buffer, size, offset);
}

namespace {

using namespace pt::perflib;

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}
using namespace pt::test;

// Each way a tally can break the totals' invariants, against one whole
// tally: 1 ms, 3 ms and 2000 s (past the last bound).
TEST(TotalsHold, ForgedTalliesAreCaught)
{
    Totals whole;
    for (const Record &r : {Record{5, 1000000, 1}, Record{5, 3000000, 2}, Record{5, 2000000000000, 3}})
        tally(whole, r);
    ASSERT_TRUE(totalsHold(whole));
    struct Case {
        const char *what;
        std::function<void(Tally &)> forge;
    };
    const std::vector<Case> cases{
        {"count raised", [](Tally &t) { t.count = 1000; }},
        {"count below the buckets", [](Tally &t) { t.count = 1; }},
        {"sum below the buckets' lower bounds", [](Tally &t) { t.sumNs = 1000000000000; }},
        {"sum above the buckets' upper bounds",
         [](Tally &t) { t.sumNs = static_cast<unsigned __int128>(UINT64_MAX) * 2; }},
        {"last duration in an empty bucket", [](Tally &t) { t.lastNs = 7000; }},
        {"last duration past the bounds, none there",
         [](Tally &t) {
             t.count = 2;
             t.sumNs = 4000000;
         }},
        {"a name without records with a sum", [](Tally &t) { t = {}; t.sumNs = 1; }},
    };
    for (const Case &c : cases) {
        Totals forged = whole;
        c.forge(forged.tallies[5]);
        EXPECT_FALSE(totalsHold(forged)) << c.what;
    }
    // The extremes stay whole: 2^64 - 1 ns twice overflows no check.
    Totals extreme;
    tally(extreme, {0, UINT64_MAX, 1});
    tally(extreme, {0, UINT64_MAX, 2});
    EXPECT_TRUE(totalsHold(extreme));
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

    Totals update(const Stamp &before = kUnknown)
    {
        TotalsLock lock;
        EXPECT_EQ(lockTotals(fd_, lock), Locked::Held);
        Totals totals;
        Stamp seen;
        EXPECT_EQ(updateTotals(fd_, lock, before, totals, seen), 0);
        return totals;
    }

    Stamp stamp()
    {
        Stamp s;
        EXPECT_EQ(stampRecords(fd_, s), 0);
        return s;
    }

    void store(const Totals &totals)
    {
        TotalsLock lock;
        ASSERT_EQ(lockTotals(fd_, lock), Locked::Held);
        ASSERT_EQ(storeTotals(lock.fd, totals), 0);
    }

    // Stores `totals` with a count that only they know: 1000 records of
    // trace5, where the records hold fewer.
    void storeForged(Totals totals)
    {
        Tally &t = totals.tallies[5];
        t.count = t.buckets[0] = 1000;
        t.sumNs = 1000 * 1000;
        store(totals);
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
        {"unsealed, as they were before", "stamp 0 0 0 0 0\ntrace5 1 1000 1000 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"},
    };
    for (const Case &c : cases) {
        records("trace5 1000 1\ntrace5 3000 2\nsample 5000 3\n");
        unlink((dir_ + "/totals").c_str());
        if (!c.totals.empty()) {
            ASSERT_EQ(writeFile(dir_ + "/totals", c.totals), 0);
            chmod((dir_ + "/totals").c_str(), 0600);
        }
        const Totals totals = update();
        EXPECT_EQ(totals.tallies[5].count, 2u) << c.what;
        EXPECT_EQ(static_cast<std::uint64_t>(totals.tallies[5].sumNs), 4000u) << c.what;
        EXPECT_EQ(totals.tallies[5].lastNs, 3000u) << c.what;
        EXPECT_EQ(totals.tallies[5].lastEndWallNs, 2u) << c.what;
        EXPECT_EQ(totals.tallies[0].count, 1u) << c.what;
        EXPECT_EQ(totals.stamp, stamp()) << c.what;
    }
}

// Totals that hold a count only they know: caught up, it is kept; sent
// back to the records, it is lost.
TEST_F(Totalled, AppendsAreAddedAndAnythingElseRebuilds)
{
    struct Case {
        const char *what;
        std::function<void()> change;
        bool kept;
    };
    Stamp before = kUnknown;   // as the record path takes it, where a case does
    const std::vector<Case> cases{
        {"an append", [&] { ASSERT_EQ(appendLine(fd_, "records", "trace9 42 43\n"), 0); }, true},
        {"an append with a line in flight after it",
         [&] { ASSERT_EQ(appendLine(fd_, "records", "trace9 42 43\ntrace9 4"), 0); }, true},
        {"a shorter file", [&] { records("trace5 10 1\n"); }, false},
        {"another file",
         [&] {
             unlink((dir_ + "/records").c_str());
             records("trace5 1000 7\ntrace9 42 43\n");
         },
         false},
        {"a same-size edit", [&] { records("trace5 1000 2\n"); }, false},
        {"a file made anew, seen shorter by a record since",
         [&] {
             unlink((dir_ + "/records").c_str());
             records("trace5 1 1\n");
             before = stamp();
             ASSERT_EQ(appendLine(fd_, "records", "trace9 42 43\n"), 0);
         },
         false},
        {"a same-size edit hidden by an append after it",
         [&] {
             records("trace5 1000 2\n");
             before = stamp();
             ASSERT_EQ(appendLine(fd_, "records", "trace9 42 43\n"), 0);
         },
         false},
        {"an append where the totals did not stop at a line's end",
         [&] { records("trace5 1000 12\ntrace9 42 43\n"); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir_ + "/records").c_str());
        unlink((dir_ + "/totals").c_str());
        before = kUnknown;
        records("trace5 1000 1\n");
        storeForged(update());
        c.change();
        const Totals totals = update(before);
        EXPECT_EQ(totals.tallies[5].count, c.kept ? 1000u : 1u);
        EXPECT_EQ(totals.tallies[9].count, contains(readFile(dir_ + "/records"), "trace9 42 43\n") ? 1u : 0u);
    }
}

// The totals file's text sealed anew, as whoever can write the state
// directory could: FNV-1a over the lines before the closing one.
std::string resealed(const std::string &totals)
{
    const std::string body = totals.substr(0, totals.rfind("end "));
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (char c : body) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    char closing[32];
    std::snprintf(closing, sizeof closing, "end %016llx\n", static_cast<unsigned long long>(hash));
    return body + closing;
}

// Stored totals with a count only they know, edited in their file: what
// the checks give away is rebuilt from the records (one record of 1 ms),
// the rest is kept. The forged tally: 1000 records in the bucket up to
// 1 ms, whose sums lie between 1000 * 800001 ns and 1000 * 1 ms.
TEST_F(Totalled, EditedTotalsAreRebuiltWhateverTheirSeal)
{
    struct Case {
        const char *what;
        std::function<void(std::string &)> edit;   // of the text, sealed again if `reseal`
        bool reseal;
        bool kept;
    };
    const auto sum = [](const char *to) {
        return [to](std::string &text) {
            text.replace(text.find(" 1000000000 "), 12, std::string(" ") + to + " ");
        };
    };
    const std::vector<Case> cases{
        {"untouched, sealed again", [](std::string &) {}, true, true},
        {"a sum within the buckets' bounds, not sealed again", sum("999999999"), false, false},
        {"a name twice",
         [](std::string &text) {
             const size_t from = text.find("\ntrace5 ") + 1;
             const size_t to = text.find('\n', from) + 1;
             text.insert(to, text.substr(from, to - from));
         },
         true, false},
        {"a sum past 2^128, its rest within the bounds",
         sum("340282366920938463463374607432768211456"), true, false},
        {"a sum one below the buckets' lower bounds", sum("800000999"), true, false},
        {"a sum at the buckets' lower bounds", sum("800001000"), true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink((dir_ + "/totals").c_str());
        records("trace5 1000000 1\n");
        Totals forged = update();
        Tally &t = forged.tallies[5];
        int ms = 0;
        while (kBounds[ms].ns != 1000000)
            ++ms;
        ASSERT_EQ(kBounds[ms - 1].ns, 800000u);
        t.count = t.buckets[ms] = 1000;
        t.sumNs = 1000 * 1000000ull;
        store(forged);
        std::string text = readFile(dir_ + "/totals");
        c.edit(text);
        ASSERT_EQ(writeFile(dir_ + "/totals", c.reseal ? resealed(text) : text), 0);
        EXPECT_EQ(update().tallies[5].count, c.kept ? 1000u : 1u);
    }
}

// A long records file, edited in place early, far from the bytes the
// totals keep a checksum of: its size stays, its times give it away.
TEST_F(Totalled, ASameSizeEditEarlyInALongFileIsNoticed)
{
    const std::string path = dir_ + "/records";
    // Waits until a write gets a later time than the records have: file
    // times move in clock ticks, and an edit within the tick of the
    // totals' stamp is not one they can tell.
    const auto laterTick = [&] {
        struct stat was, probe;
        ASSERT_EQ(stat(path.c_str(), &was), 0);
        do {
            ASSERT_EQ(writeFile(dir_ + "/probe", "x"), 0);
            ASSERT_EQ(stat((dir_ + "/probe").c_str(), &probe), 0);
        } while (probe.st_mtim.tv_sec == was.st_mtim.tv_sec && probe.st_mtim.tv_nsec == was.st_mtim.tv_nsec);
    };
    // The first record, 1000 ns, made 2000 ns in place.
    const auto edit = [&] {
        laterTick();
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "2", 1, 7), 1);
        close(fd);
    };
    Stamp before = kUnknown;
    struct Case {
        const char *what;
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"an edit", edit},
        {"an edit, its modification time put back",
         [&] {
             struct stat st;
             ASSERT_EQ(stat(path.c_str(), &st), 0);
             edit();
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"an edit, then a record appended after it",
         [&] {
             edit();
             before = stamp();
             ASSERT_EQ(appendLine(fd_, "records", "trace9 42 43\n"), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        unlink((dir_ + "/totals").c_str());
        before = kUnknown;
        std::string text;
        for (int i = 0; i < 200; ++i)
            text += "trace5 1000 " + std::to_string(1000000 + i) + "\n";
        records(text);
        storeForged(update());
        c.change();
        const Totals totals = update(before);
        EXPECT_EQ(totals.tallies[5].count, 200u) << "rebuilt";
        EXPECT_TRUE(totals.tallies[5].sumNs == 199 * 1000 + 2000);
    }
}

// After records shrink, the totals are rebuilt once; the records after
// that are added to them, each as the record path takes its stamp.
TEST_F(Totalled, AfterRecordsShrinkTheNextRecordsAreAdded)
{
    records("trace5 1000 1\ntrace5 1000 2\ntrace5 1000 3\ntrace5 1000 4\n");
    update();
    records("trace5 1000 5\n");
    const Stamp shrunk = stamp();
    ASSERT_EQ(appendLine(fd_, "records", "trace5 1000 6\n"), 0);
    const Totals rebuilt = update(shrunk);
    ASSERT_EQ(rebuilt.tallies[5].count, 2u);
    // A count only the totals know: kept while they are only added to.
    storeForged(rebuilt);
    for (std::uint64_t later = 1; later <= 3; ++later) {
        const Stamp before = stamp();
        ASSERT_EQ(appendLine(fd_, "records", "trace5 1000 " + std::to_string(6 + later) + "\n"), 0);
        EXPECT_EQ(update(before).tallies[5].count, 1000 + later) << "record " << later << " rebuilt";
    }
}

TEST_F(Totalled, MatchARebuildAfterManyRecords)
{
    records("");
    update();
    Totals incremental;
    for (std::uint64_t i = 1; i <= 200; ++i) {
        const Record r{static_cast<int>(i % 3), i * 997, i};
        ASSERT_EQ(appendLine(fd_, "records",
                             (r.slot == 0 ? std::string("sample") : "trace" + std::to_string(r.slot))
                                 + " " + std::to_string(r.elapsedNs) + " " + std::to_string(i) + "\n"),
                  0);
        incremental = update();
    }
    unlink((dir_ + "/totals").c_str());
    const Totals rebuilt = update();
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_EQ(incremental.tallies[slot].count, rebuilt.tallies[slot].count) << slot;
        EXPECT_TRUE(incremental.tallies[slot].sumNs == rebuilt.tallies[slot].sumNs) << slot;
        EXPECT_EQ(incremental.tallies[slot].buckets, rebuilt.tallies[slot].buckets) << slot;
        EXPECT_EQ(incremental.tallies[slot].lastNs, rebuilt.tallies[slot].lastNs) << slot;
    }
}

// A purge removes `totals` and `records` while a writer of the view
// opens them: the one is made anew, the other is as good as absent, and
// neither is refused with a message.
TEST_F(Totalled, FilesRemovedAsTheyAreOpenedAreNotRefused)
{
    for (const char *name : {"totals", "records"}) {
        records("trace5 1000 1\n");
        const Outcome outcome = runInChild([&] {
            TotalsLock lock;
            removeIn = fd_;
            removeFirst = std::string(name) == "totals" ? name : nullptr;
            if (lockTotals(fd_, lock) != Locked::Held || !totalsCurrent(fd_, lock))
                return 1;
            removeFirst = std::string(name) == "records" ? name : nullptr;
            Totals totals;
            Stamp seen;
            if (updateTotals(fd_, lock, kUnknown, totals, seen) != 0)
                return 2;
            const bool purged = std::string(name) == "records";
            return totals.tallies[5].count == (purged ? 0u : 1u) && (seen == Stamp{}) == purged ? 0 : 3;
        });
        EXPECT_EQ(outcome.status, 0) << name << ": " << outcome.err;
        EXPECT_EQ(outcome.err, "") << name;
    }
}

// Records cut short while they are summed, after their size was taken:
// the one message for a file cut short as it is read.
TEST_F(Totalled, RecordsCutShortAsTheyAreReadSaySo)
{
    records("trace5 1000 1\ntrace5 2000 2\ntrace5 3000 3\n");
    const std::string path = dir_ + "/records";
    const Outcome outcome = runInChild([&] {
        Totals totals;
        cutFirst = path.c_str();
        cutTo = 20;
        return sumRecords(fd_, totals) == -1 ? 0 : 1;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "libpt: cannot read records: it was cut short while it was read\n");
}

}
