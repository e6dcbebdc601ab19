// What the stand-in prints, and where: standard descriptors the caller
// closed, a standard output that cannot be written, and messages that
// repeat what came from outside.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Strings = std::vector<std::string>;

class Printing : public StandInFixture {
protected:
    Outcome run(const Strings &argv, const Strings &extra, const std::function<int()> &setup) const
    {
        Strings environment = env();
        environment.insert(environment.end(), extra.begin(), extra.end());
        return runProgram(PT_BINARY, argv, environment, setup);
    }

    // The perf log's outcome for its last line, after "<time> ".
    std::string lastLogged() const
    {
        std::string log = readFile(state_ + "/perf.log");
        log.pop_back();
        const std::string line = log.substr(log.rfind('\n') + 1);
        return line.substr(line.find(' ') + 1);
    }
};

int closing(const std::vector<int> &fds)
{
    for (int fd : fds)
        close(fd);
    return 0;
}

// A descriptor closed on entry is not reused for a state file: what is
// written to it goes nowhere. The textfile directory's name, repeated in
// a message, would otherwise append a forged record to `records`.
TEST_F(Printing, ClosedStandardDescriptorsAreNeverAStateFile)
{
    const std::string forged = dir_ + "/none\ntrace7 999999999 1";
    const struct {
        const char *what;
        std::vector<int> closed;
        const char *err;   // what the end of the measurement says
    } cases[] = {
        {"stderr", {2}, ""},
        {"stdin", {0}, "libpt: textfile directory "},
        {"stdin and stderr", {0, 2}, ""},
        {"stdout", {1}, "libpt: cannot write standard output: "},
        {"all three", {0, 1, 2}, ""},
    };
    for (const auto &c : cases) {
        removeTree(state_);
        ok({"fpBTrace", "7"});
        const Outcome ended = run({"fpETrace", "7"}, {"PT_TEXTFILE_DIR=" + forged},
                                  [&] { return closing(c.closed); });
        EXPECT_EQ(ended.status, 0) << c.what;
        EXPECT_TRUE(ended.err.starts_with(c.err)) << c.what << ": " << ended.err;
        const std::string records = readFile(state_ + "/records");
        EXPECT_EQ(lines(records), 1u) << c.what << ":\n" << records;
        EXPECT_TRUE(records.starts_with("trace7 ")) << c.what << ":\n" << records;
        EXPECT_EQ(countOf(ok({"fpShowPerformance"}), "trace7"), "1") << c.what;
        EXPECT_TRUE(contains(readFile(state_ + "/perf.log"), " fpETrace 7 ended after "))
            << c.what;
    }
}

// Printing that fails fails the call: one line says why, the log says
// so, and what the call had done stands. The front end still exits 0.
TEST_F(Printing, AStandardOutputThatCannotBeWrittenFailsTheCall)
{
    constexpr const char *kFull = "libpt: cannot write standard output: No space left on device";
    constexpr const char *kClosed = "libpt: cannot write standard output: it was closed";
    constexpr const char *kKept = "; the measurement is recorded, only its printing failed\n";
    const auto toFull = [] {
        const int fd = open("/dev/full", O_WRONLY);
        return fd >= 0 && dup2(fd, 1) == 1 ? 0 : -1;
    };
    const auto closed = [] { return close(1); };
    const struct {
        Strings argv;
        const char *format;
        std::function<int()> setup;
        std::string err;
        std::string logged;   // "" for a call that is not logged
    } cases[] = {
        {{"fpShowPerformance"}, "table", toFull, std::string(kFull) + "\n",
         "fpShowPerformance - failed"},
        {{"fpShowPerformance"}, "csv", closed, std::string(kClosed) + "\n",
         "fpShowPerformance - failed"},
        {{"fpShowLog"}, "json", toFull, std::string(kFull) + "\n", "fpShowLog - failed"},
        {{"fpShowSymbols"}, "json", toFull, std::string(kFull) + "\n", "fpShowSymbols - failed"},
        {{"fpShowSymbols"}, "table", closed, std::string(kClosed) + "\n", "fpShowSymbols - failed"},
        {{"fpETrace", "5"}, "", toFull, kFull + std::string(kKept),
         "fpETrace 5 ended after *; recorded; output failed"},
        {{"fpETrace", "5"}, "", closed, kClosed + std::string(kKept),
         "fpETrace 5 ended after *; recorded; output failed"},
        {{"fpSample", "1"}, "", toFull, kFull + std::string(kKept),
         "fpSample 1 ran 1 unit*; recorded; output failed"},
        {{"fpEnterSymbols"}, "", toFull, std::string(kFull) + "\n",
         "fpEnterSymbols - entered; output failed"},
        {{"fpPurgeSymbols"}, "", toFull, std::string(kFull) + "\n",
         "fpPurgeSymbols - purged; output failed"},
        {{"fpPurgePerformance"}, "", closed, std::string(kClosed) + "\n",
         "fpPurgePerformance - purged; output failed"},
        {{"fpDestroy"}, "", toFull, std::string(kFull) + "\n", "fpDestroy - destroyed; output failed"},
        {{"fpDestroyPLog"}, "", toFull, std::string(kFull) + "\n", ""},
    };
    for (const auto &c : cases) {
        const std::string what = c.argv[0] + " " + c.format;
        removeTree(state_);
        ok({"fpBTrace", "5"});
        ok({"fpSample", "1"});
        ok({"fpEnterSymbols"});
        const Outcome outcome = run(c.argv, {std::string("PT_FORMAT=") + c.format}, c.setup);
        EXPECT_EQ(outcome.status, 0) << what;
        EXPECT_EQ(outcome.err, c.err) << what;
        if (c.logged.empty()) {
            EXPECT_NE(access((state_ + "/perf.log").c_str(), F_OK), 0) << what;
            continue;
        }
        const std::string logged = lastLogged();
        const size_t star = c.logged.find('*');
        if (star == std::string::npos) {
            EXPECT_EQ(logged, c.logged) << what;
        } else {
            EXPECT_TRUE(logged.starts_with(c.logged.substr(0, star))
                        && logged.ends_with(c.logged.substr(star + 1)))
                << what << ": " << logged;
        }
        // A record that was made stays.
        if (c.argv[0] == "fpETrace" || c.argv[0] == "fpSample") {
            EXPECT_EQ(countOf(ok({"fpShowPerformance"}), c.argv[0] == "fpETrace" ? "trace5" : "sample"),
                      c.argv[0] == "fpETrace" ? "1" : "2")
                << what;
        }
    }
}

// A path or value repeated in a message cannot end its line or reach
// the terminal as a control sequence, nor bring it bytes that are not
// text; characters past ASCII read as they are.
TEST_F(Printing, MessagesSpellOutControlCharacters)
{
    const struct {
        std::string path, shown;
    } cases[] = {
        {"/none/a\nlibpt: forged", "/none/a\\x0alibpt: forged"},
        {"/none/\x1b]0;owned\x07", "/none/\\x1b]0;owned\\x07"},
        {"/none/tab\there\r", "/none/tab\\x09here\\x0d"},
        {"/none/back\\slash\x7f", "/none/back\\slash\\x7f"},
        {"/none/unit\x1fseparator ~", "/none/unit\\x1fseparator ~"},
        {"/none/plain", "/none/plain"},
        {"/none/\xc2\x9b" "2J\xc2\x9d" "0;owned\xc2\x9c", "/none/\\xc2\\x9b2J\\xc2\\x9d0;owned\\xc2\\x9c"},
        {"/none/\xff\xc3(\xed\xa0\x80", "/none/\\xff\\xc3(\\xed\\xa0\\x80"},
        {"/none/caf\xc3\xa9 \xe2\x82\xac\xc2\xa0", "/none/caf\xc3\xa9 \xe2\x82\xac\xc2\xa0"},
    };
    for (const auto &c : cases) {
        const Outcome outcome = runProgram(PT_BINARY, {"fpShowLog"},
                                           {"PT_STATE_DIR=" + c.path, "LD_LIBRARY_PATH=" PT_STANDIN_DIR});
        EXPECT_EQ(outcome.err, "libpt: state directory " + c.shown
                                   + " cannot be opened: No such file or directory; nothing written\n")
            << c.shown;
    }
    // The same in every message: a textfile directory's C1 controls too.
    const Outcome sampled =
        run({"fpSample", "1"}, {"PT_TEXTFILE_DIR=/none/\xc2\x9b" "2J\xff"}, {});
    EXPECT_EQ(sampled.err, "libpt: textfile directory /none/\\xc2\\x9b2J\\xff cannot be opened: "
                           "No such file or directory; pt.prom not written\n");
}

}
