// The stand-in library behind the real front end, in a private state
// directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <ctime>
#include <sys/resource.h>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "standin_fixture.h"

namespace {

using namespace pt::test;

using StandIn = StandInFixture;

// Runs one begin, sample and end through separate processes, so that what the two shows print can
// only have come from the files in the state directory.
TEST_F(StandIn, MeasurementRound)
{
    ok({"fpBTrace", "5"});
    const std::string sample = ok({"fpSample", "3"});
    EXPECT_TRUE(sample.starts_with("Sample program: 3 units in ")) << sample;
    EXPECT_TRUE(ok({"fpETrace", "5"}).starts_with("Measurement 5: ")) ;

    const std::string shown = ok({"fpShowPerformance"});
    // The heading and one row for each name, sample and trace5, make three lines.
    ASSERT_EQ(lines(shown), 3u) << shown;
    EXPECT_TRUE(shown.starts_with("name ")) << shown;
    EXPECT_TRUE(contains(shown, "\nsample ")) << shown;
    // The newline before the name and the blank after it pin the whole first cell, so that a row
    // for trace50 would not pass for trace5.
    EXPECT_TRUE(contains(shown, "\ntrace5 ")) << shown;

    // The sample's three units of about a millisecond each.
    const size_t row = shown.find("\nsample");
    unsigned long count = 0;
    // The column after the count holds an average over the runs, not their sum: runs of 1 and 3 ms
    // show 2.000 there and 4.000 in the last column. With a count of 1 the two are equal, so it
    // can be read here as the sample's total.
    double total = 0;
    ASSERT_EQ(std::sscanf(shown.c_str() + row, "\nsample %lu %lf", &count, &total), 2);
    EXPECT_EQ(count, 1u);
    // Three units should take about 3 ms; the wide bounds leave room for a slow or loaded machine
    // and still catch a wrong unit of time.
    EXPECT_GT(total, 0.5);
    EXPECT_LT(total, 300.0);

    const std::string log = ok({"fpShowLog"});
    // Begin, sample, end and the performance show each left one line. The log show does not list
    // itself.
    ASSERT_EQ(lines(log), 4u) << log;
    EXPECT_TRUE(contains(log, " fpBTrace 5 started\n")) << log;
    EXPECT_TRUE(contains(log, " fpSample 3 ran 3 units in ")) << log;
    EXPECT_TRUE(contains(log, " fpETrace 5 ended after ")) << log;
    EXPECT_TRUE(contains(log, " fpShowPerformance - shown\n")) << log;
    // A four-digit year fills positions 0 to 3, so the first dash of the date is at 4.
    EXPECT_EQ(log[4], '-') << "ISO 8601 time first: " << log;
    // Only the first line is searched: the begin, being the oldest, must come first, with the UTC
    // mark right before the operation's name.
    EXPECT_TRUE(contains(log.substr(0, log.find('\n')), "Z fpBTrace")) << log;
}

TEST_F(StandIn, SampleCountsItsUnitsInWords)
{
    const struct {
        const char *units;
        const char *said;
    } cases[] = {
        {"1", "Sample program: 1 unit in "},
        {"2", "Sample program: 2 units in "},
    };
    for (const auto &c : cases) {
        const std::string sample = ok({"fpSample", c.units});
        EXPECT_TRUE(sample.starts_with(c.said)) << sample;
    }
}

TEST_F(StandIn, NothingToShowSaysSoInOneLine)
{
    EXPECT_EQ(ok({"fpShowPerformance"}), "No measurements recorded.\n");
    EXPECT_EQ(ok({"fpShowSymbols"}), "No symbols entered.\n");
    // The performance show above has logged a line of its own, so the log must be destroyed before
    // it can be shown empty. The destroy must leave no line behind either.
    ok({"fpDestroyPLog"});
    EXPECT_EQ(ok({"fpShowLog"}), "The perf log is empty.\n");
}

TEST_F(StandIn, StateDirectoryIsCreatedPrivate)
{
    // SetUp makes only the parent and names state_ without creating it, so the directory checked
    // below is this command's work.
    ok({"fpShowLog"});
    struct stat st;
    ASSERT_EQ(stat(state_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(StandIn, EndingAMeasurementThatIsNotOpenRecordsNothing)
{
    // Run with pt() and not ok(), because ok() fails on any text on stderr and here one warning
    // line is expected.
    const Outcome outcome = pt({"fpETrace", "9"});
    EXPECT_EQ(outcome.status, 0) << "the front end ignores the library's answer";
    EXPECT_TRUE(outcome.err.starts_with("libpt:")) << outcome.err;
    EXPECT_EQ(lines(outcome.err), 1u);
    EXPECT_EQ(ok({"fpShowPerformance"}), "No measurements recorded.\n");
    EXPECT_TRUE(contains(ok({"fpShowLog"}), " fpETrace 9 not open\n"));
}

TEST_F(StandIn, BeginningAnOpenMeasurementRestartsIt)
{
    ok({"fpBTrace", "3"});
    ok({"fpBTrace", "3"});
    ok({"fpETrace", "3"});
    EXPECT_TRUE(contains(ok({"fpShowLog"}), " fpBTrace 3 restarted\n"));
    // The second begin replaces the first start, so two begins and one end make a single record.
    EXPECT_EQ(countOf(ok({"fpShowPerformance"}), "trace3"), "1");
}

// Restarts leave lines that no longer count, until a begin replaces the
// table by its open lines: the start it then appends goes to the new
// table, and both measurements end.
TEST_F(StandIn, ABeginThatCompactsTheTableKeepsItsStart)
{
    // After these begins the table has 129 lines, of which only the last counts.
    for (int restart = 0; restart < 129; ++restart)
        ok({"fpBTrace", "1"});
    // Shows that the table has only grown so far, so that the drop to 2 lines below is the work of
    // the next begin.
    ASSERT_EQ(lines(readFile(state_ + "/open")), 129u);
    ok({"fpBTrace", "2"});
    EXPECT_EQ(lines(readFile(state_ + "/open")), 2u) << "compacted, with the new start";
    // Trace 2 ends only if its start went to the new table, and trace 1 only if its last start was
    // carried over from the old one.
    EXPECT_TRUE(ok({"fpETrace", "2"}).starts_with("Measurement 2: "));
    EXPECT_TRUE(ok({"fpETrace", "1"}).starts_with("Measurement 1: "));
    const std::string shown = ok({"fpShowPerformance"});
    EXPECT_EQ(countOf(shown, "trace1"), "1") << shown;
    EXPECT_EQ(countOf(shown, "trace2"), "1") << shown;
}

TEST_F(StandIn, SampleRefusesMoreThanItCanRunInReasonableTime)
{
    // The first value is one past the limit, the second the largest 32-bit signed integer.
    for (const char *units : {"100001", "2147483647"}) {
        const Outcome outcome = pt({"fpSample", units});
        EXPECT_EQ(outcome.out, "") << units;
        EXPECT_TRUE(outcome.err.starts_with("libpt: fpSample: ")) << outcome.err;
    }
    EXPECT_EQ(ok({"fpShowPerformance"}), "No measurements recorded.\n");
}

TEST_F(StandIn, PurgingPerformanceKeepsOpenMeasurements)
{
    ok({"fpBTrace", "7"});
    ok({"fpSample", "1"});
    // The purge comes between the begin and the end of trace 7: the finished sample goes, while
    // the start, kept in another file, can still be ended and recorded.
    EXPECT_EQ(ok({"fpPurgePerformance"}), "Performance data purged.\n");
    EXPECT_EQ(ok({"fpShowPerformance"}), "No measurements recorded.\n");
    ok({"fpETrace", "7"});
    const std::string shown = ok({"fpShowPerformance"});
    EXPECT_TRUE(contains(shown, "\ntrace7 ")) << shown;
    // Searched without the newline and blank used above, so the word may not appear anywhere in
    // the output.
    EXPECT_FALSE(contains(shown, "sample")) << shown;
}

TEST_F(StandIn, DestroyEndsOpenMeasurementsAndKeepsTheLog)
{
    ok({"fpBTrace", "7"});
    ok({"fpBTrace", "8"});
    ok({"fpSample", "1"});
    ok({"fpEnterSymbols"});
    // The two are traces 7 and 8; the finished sample is not counted as open.
    EXPECT_EQ(ok({"fpDestroy"}),
              "Destroyed: 2 open measurements ended unrecorded; measurements and symbols removed.\n");
    EXPECT_EQ(ok({"fpShowPerformance"}), "No measurements recorded.\n");
    EXPECT_EQ(ok({"fpShowSymbols"}), "No symbols entered.\n");
    // With its start removed, trace 7 is no longer open, so ending it gives a warning instead of a
    // record.
    EXPECT_TRUE(pt({"fpETrace", "7"}).err.starts_with("libpt:"));
    EXPECT_TRUE(contains(ok({"fpShowLog"}), " fpBTrace 7 started\n"));

    EXPECT_EQ(ok({"fpDestroyPLog"}), "Perf log destroyed.\n");
    EXPECT_EQ(readFile(state_ + "/perf.log"), "");
    // An empty file would also read as "", so the name itself has to be checked.
    EXPECT_NE(access((state_ + "/perf.log").c_str(), F_OK), 0) << "the file itself is gone";
}

TEST_F(StandIn, SymbolsAreTheCallersExportsSortedByAddress)
{
    // The number of symbols depends on how the program was built, so only the end of the sentence
    // is compared.
    EXPECT_TRUE(ok({"fpEnterSymbols"}).ends_with(" symbols entered.\n"));
    const std::string shown = ok({"fpShowSymbols"});
    for (const char *name : {"  main\n", "  pt_getUserLevel\n", "  pt_chkGroupId\n",
                             "  pt_checkGroup\n", "  pt_chkAccess\n"})
        EXPECT_TRUE(contains(shown, name)) << name << " in\n" << shown;
    // pt calls this function, but the library on LD_LIBRARY_PATH defines it.
    EXPECT_FALSE(contains(shown, "fpBTrace")) << "imports are not the program's own";

    unsigned long long previous = 0;
    size_t rows = 0;
    // Each match is the newline before a row, so at + 1 is where the address begins; strtoull
    // accepts the 0x prefix in base 16. The search resumes one character on, or it would find the
    // same row for ever.
    for (size_t at = shown.find("\n0x"); at != std::string::npos; at = shown.find("\n0x", at + 1)) {
        const unsigned long long address = std::strtoull(shown.c_str() + at + 1, nullptr, 16);
        // Equal neighbours are allowed, since two names may share one address.
        EXPECT_GE(address, previous);
        previous = address;
        ++rows;
    }
    // At least the five names looked for above; without this the order check would pass on a table
    // with no rows.
    EXPECT_GE(rows, 5u);

    // Entering again replaces; purging removes.
    ok({"fpEnterSymbols"});
    // Appending instead of replacing would list the symbols twice. The comparison also needs the
    // addresses to be the same from one run to the next.
    EXPECT_EQ(ok({"fpShowSymbols"}), shown);
    EXPECT_EQ(ok({"fpPurgeSymbols"}), "Symbols purged.\n");
    EXPECT_EQ(ok({"fpShowSymbols"}), "No symbols entered.\n");
}

// Damaged and foreign state files: bad lines are skipped with one
// warning a file, and the good ones still count.
TEST_F(StandIn, DamagedStateFilesAreReadAroundTheirBadLines)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    // Far longer than any valid line, to check that a reader finds the next line's start again
    // after it.
    const std::string huge(300000, 'x');
    ASSERT_EQ(writeFile(state_ + "/records",
                        "trace5 1000000 1\n"
                        "garbage\n"
                        "trace5 -1 1\n"
                        "trace129 1000000 1\n"
                        "trace05 1000000 1\n"
                        "sample 99999999999999999999999 1\n"
                        "\x01\x02\xff binary\n"
                        + huge + "\n"
                        "trace5 3000000 1\n"
                        "trace5 5000000 1 extra\n"
                        "sample 2000000 1\n"
                        "trace5 70000"), 0);
    const Outcome shown = pt({"fpShowPerformance"});
    EXPECT_EQ(shown.status, 0);
    // The nine are garbage, the negative time, trace129, trace05, the number too large, the binary
    // line, the huge one, the line with an extra field and the last one, cut off before its
    // newline.
    EXPECT_EQ(shown.err, "libpt: records: skipped 9 damaged lines\n");
    // Two lines count, 1000000 and 3000000, shown as 1.000 and 3.000. Their mean is 2.000 and
    // their deviation, dividing by n - 1, is the root of 2, or 1.414. The values 2.900 and 2.980
    // lie 95% and 99% of the way from 1 to 3: 1 + 0.95 * 2 and 1 + 0.99 * 2. The last column is
    // the sum.
    EXPECT_EQ(rowOf(shown.out, "trace5"),
              (std::vector<std::string>{"trace5", "2", "2.000", "1.414", "1.000", "2.000", "2.900",
                                        "2.980", "3.000", "4.000"}))
        << shown.out;
    EXPECT_EQ(countOf(shown.out, "sample"), "1") << shown.out;
    EXPECT_EQ(rowOf(shown.out, "sample").back(), "2.000") << shown.out;

    // The boot ID is 36 characters long; substr drops the newline that follows it. A start must
    // carry it in this exact shape or it counts as damage.
    const std::string boot = readFile("/proc/sys/kernel/random/boot_id").substr(0, 36);
    ASSERT_EQ(writeFile(state_ + "/open", "zzz\n4 1 1 " + boot + "\n" + huge + "\n200 1 1\n"), 0);
    const Outcome ended = pt({"fpETrace", "4"});
    // The three are zzz, the huge line and trace 200, which is past the highest trace, 128.
    EXPECT_EQ(ended.err, "libpt: open: skipped 3 damaged lines\n");
    EXPECT_TRUE(ended.out.starts_with("Measurement 4: ")) << ended.out;

    ASSERT_EQ(writeFile(state_ + "/symbols", "10 4 good\nzz 4 bad\n20 4 bad name\n" + huge), 0);
    const Outcome symbols = pt({"fpShowSymbols"});
    // The three are an address that is not hexadecimal, a name with a blank in it, which makes a
    // fourth field, and the huge tail without a newline.
    EXPECT_EQ(symbols.err, "libpt: symbols: skipped 3 damaged lines\n");
    // The file holds addresses in hexadecimal without a prefix, so 10 is shown as 0x10, padded to
    // 16 digits.
    EXPECT_TRUE(contains(symbols.out, "\n0x0000000000000010     4  good  good\n")) << symbols.out;

    ASSERT_EQ(writeFile(state_ + "/perf.log",
                        "2026-01-01T00:00:00.000Z fpBTrace 5 started\n"
                        "2026-01-01T00:00:01.000Z \x1b]0;owned\x07\n"
                        "not a log line\n"), 0);
    const Outcome log = pt({"fpShowLog"});
    // The second line starts with a good time but carries escape and bell characters, and the
    // third has no time at all.
    EXPECT_EQ(log.err, "libpt: perf.log: skipped 2 damaged lines\n");
    EXPECT_EQ(log.out, "2026-01-01T00:00:00.000Z fpBTrace 5 started\n");
}

// A last line without its newline is one damaged line however long it
// is: past the records scan's block, or the line reader's buffer, and
// on either side of the reader's 64 KiB.
TEST_F(StandIn, AnOverLongLastLineWithoutItsNewlineIsOneDamagedLine)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    // For each file: the command that shows it, one good line to put before the tail, and the text
    // that this line must still produce.
    const struct {
        const char *file, *show, *good, *shown;
    } files[] = {
        {"records", "fpShowPerformance", "trace5 1000000 1\n", "\ntrace5      1 "},
        {"perf.log", "fpShowLog", "2026-01-01T00:00:00.000Z fpBTrace 5 started\n", " fpBTrace 5 started\n"},
        {"symbols", "fpShowSymbols", "10 4 good\n", "  good  good\n"},
    };
    for (const auto &f : files)
        for (size_t length : {300u, 65535u, 65536u, 65537u, 300000u}) {
            const std::string what = std::string(f.file) + ", a tail of " + std::to_string(length);
            ASSERT_EQ(writeFile(state_ + "/" + f.file, f.good + std::string(length, 'x')), 0);
            ASSERT_EQ(chmod((state_ + "/" + f.file).c_str(), 0600), 0);
            const Outcome shown = pt({f.show});
            EXPECT_EQ(shown.status, 0) << what;
            // The singular "line" matters too: a tail read in several pieces would be counted as
            // several damaged lines.
            EXPECT_EQ(shown.err, std::string("libpt: ") + f.file + ": skipped 1 damaged line\n") << what;
            EXPECT_TRUE(contains(shown.out, f.shown)) << what << ":\n" << shown.out;
            ASSERT_EQ(unlink((state_ + "/" + f.file).c_str()), 0);
        }
}

TEST_F(StandIn, HostileStateDirectoryIsRefusedAndNothingWritten)
{
    const std::string real = dir_ + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);

    struct Case {
        const char *what;
        std::function<int()> prepare;
        // For the link this is its target, where a write that followed the link would land. The
        // plain file has no directory to list, so it leaves this empty.
        std::string checked;   // must stay empty
    };
    const std::vector<Case> cases{
        {"a symbolic link", [&] { return symlink(real.c_str(), state_.c_str()); }, real},
        {"writable by others", [&] { return mkdir(state_.c_str(), 0700) | chmod(state_.c_str(), 0777); }, state_},
        {"writable by group", [&] { return mkdir(state_.c_str(), 0700) | chmod(state_.c_str(), 0770); }, state_},
        {"owned by another user", [&] { return mkdir(state_.c_str(), 0700) | chown(state_.c_str(), 1000, 1000); }, state_},
        {"a file", [&] { return writeFile(state_, ""); }, ""},
    };
    for (const Case &c : cases) {
        // Each case makes state_ anew, and mkdir and symlink fail when the name is already taken.
        removeTree(state_);
        ASSERT_EQ(c.prepare(), 0) << c.what;
        for (const char *command : {"fpBTrace", "fpSample", "fpShowLog", "fpEnterSymbols"}) {
            const Outcome outcome = pt({command});
            EXPECT_EQ(outcome.out, "") << c.what << ' ' << command;
            EXPECT_TRUE(outcome.err.starts_with("libpt: state directory ")) << c.what << ' ' << outcome.err;
            EXPECT_EQ(lines(outcome.err), 1u) << c.what;
        }
        if (!c.checked.empty()) {
            // The -A option lists dot files as well, so a temporary left behind would show up.
            const Outcome listing = runProgram("/bin/ls", {"ls", "-A", c.checked}, {});
            EXPECT_EQ(listing.out, "") << c.what << ": something was written";
        }
    }
    removeTree(state_);
}

TEST_F(StandIn, ConcurrentMeasurementsLoseNothing)
{
    // Each child has a trace number of its own, all within 1 to 128, so the children compete for
    // the files and not for a measurement.
    constexpr int kPairs = 64;
    const std::vector<std::string> environment = env();
    std::vector<pid_t> children;
    for (int trace = 1; trace <= kPairs; ++trace) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string value = std::to_string(trace);
            const bool begun = runProgram(PT_BINARY, {"fpBTrace", value}, environment).err.empty();
            const bool ended = runProgram(PT_BINARY, {"fpETrace", value}, environment).err.empty();
            // Unlike exit, _exit runs no exit handlers and flushes no buffers copied from the
            // parent, so the child cannot repeat the test program's output.
            _exit(begun && ended ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string shown = ok({"fpShowPerformance"});
    // The heading and 64 rows make 65 lines; a lost record would lose its row.
    EXPECT_EQ(lines(shown), 1u + kPairs) << shown;
    for (int trace = 1; trace <= kPairs; ++trace)
        EXPECT_TRUE(contains(shown, "\ntrace" + std::to_string(trace) + " ")) << trace;
    // Once the last open measurement ends the table is emptied, so a leftover line would mean a
    // lost close or a start still open.
    EXPECT_EQ(readFile(state_ + "/open"), "") << "every measurement was closed";
    // A begin and an end for each of the 64 traces, and one line for the performance show above:
    // 129.
    EXPECT_EQ(lines(ok({"fpShowLog"})), 2u * kPairs + 1);
}

// Processes killed at random points leave files that still read whole.
TEST_F(StandIn, KilledProcessesLeaveReadableFiles)
{
    const std::vector<std::string> environment = env();
    // Each round starts four neighbours from this list and the next round moves on by one: round 0
    // runs entries 0 to 3, round 6 runs 6, 7, 0 and 1. Writers of the same files thus overlap in
    // changing company.
    const std::vector<std::vector<std::string>> work{
        {"fpBTrace", "1"}, {"fpETrace", "1"}, {"fpSample", "2"}, {"fpEnterSymbols"},
        {"fpBTrace", "2"}, {"fpETrace", "2"}, {"fpPurgeSymbols"}, {"fpEnterSymbols"}};
    // Kills spread over about twice the time of a whole run, however
    // slow this build starts.
    const auto start = std::chrono::steady_clock::now();
    // Besides giving the time scale, these two run undisturbed and leave a symbol table and one
    // record behind before the first kill.
    ok({"fpEnterSymbols"});
    ok({"fpSample", "2"});
    const auto run = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    // The fixed seed repeats the same delays in every run; where the kills land still depends on
    // scheduling.
    std::mt19937 random(12345);
    std::uniform_int_distribution<long> delay(0, run.count());
    int killed = 0;
    int finished = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<int> children;
        for (int i = 0; i < 4; ++i) {
            const int pid = startProgram(PT_BINARY, work[(round + i) % work.size()], environment);
            // A failed start must never reach kill(): kill(-1) signals every process.
            ASSERT_GT(pid, 0) << "cannot start " << PT_BINARY;
            children.push_back(pid);
        }
        usleep(delay(random));
        // No child is waited for until all have been signalled. One that has already finished
        // keeps its process ID until then, so the signal cannot reach an unrelated process.
        for (int pid : children)
            kill(pid, SIGKILL);
        for (int pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            killed += WIFSIGNALED(status);
            finished += WIFEXITED(status);
        }
    }
    // How many kills land depends on the machine's load; what follows
    // must hold for any number.
    RecordProperty("killed", killed);
    RecordProperty("finished", finished);
    // Replaced files are never torn. An append killed between two pages
    // of the page cache may leave a partial line, which is skipped: in
    // the open table too, which is appended to.
    for (const char *command : {"fpShowPerformance", "fpShowSymbols", "fpShowLog", "fpETrace"}) {
        // The argument matters to fpETrace: trace 1 may or may not be open by now, so its "not
        // open" message is among those accepted below.
        const Outcome outcome = pt({command, "1"});
        EXPECT_EQ(outcome.status, 0) << command;
        std::string err = outcome.err;
        // Each message is taken out at most once and only with a count of one, so two damaged
        // lines in a file still fail. The symbols file is missing from the list because it is
        // replaced whole and may have no damage.
        for (const char *torn : {"libpt: records: skipped 1 damaged line\n",
                                 "libpt: perf.log: skipped 1 damaged line\n",
                                 "libpt: open: skipped 1 damaged line\n",
                                 "libpt: fpETrace: measurement 1 is not open\n"})
            if (const size_t at = err.find(torn); at != std::string::npos)
                err.erase(at, std::strlen(torn));
        EXPECT_EQ(err, "") << command;
    }
    // No command in the list purges records, so at least the sample taken before the first round
    // must still be there.
    EXPECT_NE(readFile(state_ + "/records"), "");
}

}

namespace {

// The default measurement, 128, is one like the others: begun without
// a value, it stays open while others begin and end, and ends last.
TEST_F(StandIn, TheDefaultMeasurementStaysOpenAroundOthers)
{
    ok({"fpBTrace"});
    for (const std::vector<std::string> &command : std::vector<std::vector<std::string>>{
             {"fpBTrace", "5"}, {"fpBTrace", "127"}, {"fpETrace", "5"}, {"fpSample", "1"},
             {"fpBTrace", "1"}, {"fpETrace", "127"}, {"fpBTrace", "5"}})
        ok(command);
    EXPECT_TRUE(ok({"fpETrace"}).starts_with("Measurement 128: "));
    EXPECT_TRUE(ok({"fpETrace", "1"}).starts_with("Measurement 1: "));
    const std::string shown = ok({"fpShowPerformance"});
    // Trace 5 was begun twice but ended once. Its second start is still open, so it counts 1 like
    // the rest.
    for (const char *name : {"trace128", "trace127", "trace5", "trace1", "sample"})
        EXPECT_EQ(countOf(shown, name), "1") << name << " in\n" << shown;
    EXPECT_TRUE(contains(ok({"fpShowLog"}), " fpETrace 128 ended after ")) << "logged as 128";
}

// The documented maximum runs: it is timed by CPU, so the run is cut
// short by a CPU-time limit, which only a running workload reaches.
// One more is refused at once.
TEST_F(StandIn, TheSampleRunsItsMaximumAndRefusesOneMore)
{
    // The soft limit of one second sends SIGXCPU, and the hard limit of two kills a process that
    // survives it. SIGXCPU dumps core by default, hence the core size of 0. Both calls run, and
    // the result is nonzero if either fails.
    const auto cpuSecond = [] {
        const rlimit none{0, 0};
        const rlimit second{1, 2};
        return setrlimit(RLIMIT_CORE, &none) | setrlimit(RLIMIT_CPU, &second);
    };
    const Outcome most = pt({"fpSample", "100000"}, cpuSecond);
    // Death by a signal is reported as 128 plus its number. A refusal would have exited with 0 and
    // a message instead.
    EXPECT_EQ(most.status, 128 + SIGXCPU) << most.err;
    EXPECT_EQ(most.err, "");
    const Outcome over = pt({"fpSample", "100001"}, cpuSecond);
    EXPECT_EQ(over.status, 0);
    EXPECT_EQ(over.err, "libpt: fpSample: 100001 units is outside 1 to 100000 (about 100 s)\n");
    const std::string log = ok({"fpShowLog"});
    EXPECT_TRUE(contains(log, " fpSample 100001 refused\n")) << log;
    // The run killed by the limit left no line: a sample is logged when it is refused or has
    // finished, not when it starts.
    EXPECT_FALSE(contains(log, " fpSample 100000 ")) << log;
}

// The log show prints only lines that begin with a time the log could
// have written, and nothing that could drive a terminal, in any format.
TEST_F(StandIn, TheLogShowsOnlyItsOwnLines)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    const std::string good = "2026-01-01T00:00:00.000Z fpBTrace 5 started";
    // In order: control bytes, dates and times out of range, times of the wrong shape, and empty
    // fields. The literal with \x9b is split because a hex escape takes in every hex digit that
    // follows, and would swallow the 31.
    const char *const damaged[] = {
        "2026-01-01T00:00:01.000Z fpBTrace 5 \x1b[2Jstarted",
        "2026-01-01T00:00:01.000Z fpBTrace\x07 5 started",
        "2026-01-01T00:00:01.000Z fpETrace 5 ended\r after 1 ms",
        ("2026-01-01T00:00:01.000Z fpETrace 5 \x9b" "31m"),
        "2026-01-01T00:00:01.000Z fpETrace 5 unit\x1fseparator",
        "2026-01-01T00:00:01.000Z fpETrace 5 del\x7f",
        "2026-13-01T00:00:00.000Z fpBTrace 5 started",
        "2026-00-01T00:00:00.000Z fpBTrace 5 started",
        "2026-01-32T00:00:00.000Z fpBTrace 5 started",
        "2026-01-00T00:00:00.000Z fpBTrace 5 started",
        "2026-01-01T24:00:00.000Z fpBTrace 5 started",
        "2026-01-01T00:60:00.000Z fpBTrace 5 started",
        "2026-01-01T00:00:61.000Z fpBTrace 5 started",
        "2026-01-01T00:00:00garbage fpBTrace 5 started",
        "2026-01-01T00:00:00.000 fpBTrace 5 started",
        "2026-01-01T00:00:00 fpBTrace 5 started",
        "2026-01-01 fpBTrace 5 started",
        // An empty field: two blanks in a row, or one at the end.
        "2026-01-01T00:00:01.000Z  fpBTrace 5 started",
        "2026-01-01T00:00:01.000Z fpBTrace  5 started",
        "2026-01-01T00:00:01.000Z fpBTrace 5  started",
        "2026-01-01T00:00:01.000Z fpETrace 5 ended  after 1.000 ms",
        "2026-01-01T00:00:01.000Z fpBTrace 5 started ",
        "2026-01-01T00:00:01.000Z fpBTrace 5 ",
    };
    std::string log = good + "\n";
    for (const char *line : damaged)
        log += std::string(line) + "\n";
    const std::string skipped =
        "libpt: perf.log: skipped " + std::to_string(std::size(damaged)) + " damaged lines\n";
    for (const char *format : {"table", "json", "csv"}) {
        ASSERT_EQ(writeFile(state_ + "/perf.log", log), 0);
        std::vector<std::string> environment = env();
        environment.push_back(std::string("PT_FORMAT=") + format);
        // pt() has a fixed environment, so PT_FORMAT needs a direct runProgram.
        const Outcome shown = runProgram(PT_BINARY, {"fpShowLog"}, environment);
        EXPECT_EQ(shown.err, skipped) << format;
        EXPECT_TRUE(contains(shown.out, "fpBTrace")) << format << ": " << shown.out;
        // The one good line gives one line as a table, two as CSV with its heading, and three as a
        // JSON document.
        EXPECT_EQ(lines(shown.out), std::string(format) == "json" ? 3u : std::string(format) == "csv" ? 2u : 1u)
            << format << ": " << shown.out;
        for (size_t i = 0; i < shown.out.size(); ++i) {
            // As a plain char, which may be signed, a byte like 0x9b could turn negative;
            // unsigned, it compares as 155 and is caught by the upper bound.
            const unsigned char c = static_cast<unsigned char>(shown.out[i]);
            // A carriage return passes only as half of a CSV line end. Looking one past the last
            // character is allowed, since a string gives a null character there.
            const bool lineEnd = c == '\n' || (c == '\r' && shown.out[i + 1] == '\n');
            EXPECT_TRUE((c >= ' ' && c <= '~') || lineEnd) << format << ": byte " << int(c);
        }
    }
    // A leap second is a time the clock can show.
    ASSERT_EQ(writeFile(state_ + "/perf.log", "2016-12-31T23:59:60.500Z fpBTrace 5 started\n"), 0);
    // Second 60 is accepted, while second 61 was among the damaged lines above.
    EXPECT_EQ(pt({"fpShowLog"}).err, "");
}

// An empty log, or none, is still one valid document for a parser.
TEST_F(StandIn, AnEmptyLogIsAValidDocument)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    // With -c, Python's argv[1] is the format and argv[2] the path. Opening with newline="" keeps
    // the CSV's \r\n as written, so that the last check can see it, and strict makes the reader
    // raise an error on malformed input.
    const char *check = R"(
import csv, json, sys
text = open(sys.argv[2], newline="").read()
if sys.argv[1] == "json":
    assert json.loads(text) == {"log": []}, text
else:
    assert list(csv.reader(text.splitlines(True), strict=True)) == [["time", "operation", "argument", "outcome"]], text
    assert text.endswith("\r\n"), text
)";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    // The absent log comes first; the file is then written empty, and both must give the same
    // document.
    for (const bool present : {false, true})
        for (const char *format : {"json", "csv"}) {
            if (present)
                ASSERT_EQ(writeFile(state_ + "/perf.log", ""), 0);
            else
                unlink((state_ + "/perf.log").c_str());
            std::vector<std::string> environment = env();
            environment.push_back(std::string("PT_FORMAT=") + format);
            const Outcome shown = runProgram(PT_BINARY, {"fpShowLog"}, environment);
            EXPECT_EQ(shown.err, "") << format;
            const std::string path = dir_ + "/shown";
            ASSERT_EQ(writeFile(path, shown.out), 0);
            const Outcome checked =
                runProgram(kPython, {"python3", "-c", check, format, path}, {});
            EXPECT_EQ(checked.status, 0) << format << (present ? " empty" : " absent") << ": "
                                         << checked.err;
        }
}

// The log's times are the wall clock's, as UTC, not some other clock.
TEST_F(StandIn, LogTimesAreWallClockTimes)
{
    const time_t before = time(nullptr);
    ok({"fpBTrace", "3"});
    const time_t after = time(nullptr);
    const std::string log = readFile(state_ + "/perf.log");
    // Zeroed first, because strptime sets only the fields that its format names.
    tm when{};
    // The format stops at the seconds; the fraction and the Z are left unread, and a null result
    // means that the line does not begin with such a time.
    ASSERT_NE(strptime(log.c_str(), "%Y-%m-%dT%H:%M:%S", &when), nullptr) << log;
    // timegm reads the fields as UTC; mktime would shift them by the local time zone.
    const time_t logged = timegm(&when);
    // The second of slack on both sides allows for the dropped fraction and for clocks read at
    // different resolutions around a change of second.
    EXPECT_GE(logged, before - 1) << log;
    EXPECT_LE(logged, after + 1) << log;
}

}
