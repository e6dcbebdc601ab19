// The library's entry points called directly, as a program linked to
// libpt.so.1.0 calls them: the front end refuses these values before
// they reach the library, another caller does not.
#include "perflib.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "child.h"
#include "credentials.h"

namespace {

using namespace pt::test;

class EntryPoints : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir(); }
    void TearDown() override { removeTree(dir_); }

    // The calls in a child with a state directory of its own: 0 when each
    // returned 0 but the last, which returned -1; 1 otherwise.
    Outcome lastRefused(const std::string &state, const std::vector<std::function<int()>> &calls)
    {
        return runInChild([&] {
            setenv("PT_STATE_DIR", state.c_str(), 1);
            for (size_t i = 0; i < calls.size(); ++i)
                if (calls[i]() != (i + 1 < calls.size() ? 0 : -1))
                    return 1;
            return 0;
        });
    }

    std::string dir_;
};

TEST_F(EntryPoints, RefuseWhatTheFrontEndNeverPasses)
{
    using Calls = std::vector<std::function<int()>>;
    const auto begin = [](int trace) { return [trace] { return fpBTrace(trace); }; };
    const auto end = [](int trace) { return [trace] { return fpETrace(trace); }; };
    const auto sample = [](int units) { return [units] { return fpSample(units); }; };
    const std::string notATrace = " is not a trace value from 1 to 128\n";
    const struct {
        const char *what;
        Calls calls;
        std::string err, logged;
    } cases[] = {
        {"begin 0", {begin(0)}, "libpt: fpBTrace: 0" + notATrace, " fpBTrace 0 failed\n"},
        {"begin -1", {begin(-1)}, "libpt: fpBTrace: -1" + notATrace, " fpBTrace -1 failed\n"},
        {"begin 129", {begin(1), begin(128), begin(129)}, "libpt: fpBTrace: 129" + notATrace,
         " fpBTrace 129 failed\n"},
        {"begin INT_MIN", {begin(INT_MIN)}, "libpt: fpBTrace: -2147483648" + notATrace,
         " fpBTrace -2147483648 failed\n"},
        {"end 0", {end(0)}, "libpt: fpETrace: 0" + notATrace, " fpETrace 0 failed\n"},
        {"end 129", {end(129)}, "libpt: fpETrace: 129" + notATrace, " fpETrace 129 failed\n"},
        {"an end with nothing open", {end(5)}, "libpt: fpETrace: measurement 5 is not open\n",
         " fpETrace 5 not open\n"},
        {"an end of another trace", {begin(6), end(5)}, "libpt: fpETrace: measurement 5 is not open\n",
         " fpETrace 5 not open\n"},
        {"a second end", {begin(128), end(128), end(128)},
         "libpt: fpETrace: measurement 128 is not open\n", " fpETrace 128 not open\n"},
        {"no units", {sample(0)}, "libpt: fpSample: 0 units is outside 1 to 100000 (about 100 s)\n",
         " fpSample 0 refused\n"},
    };
    for (const auto &c : cases) {
        const std::string state = dir_ + "/" + c.what;
        const Outcome called = lastRefused(state, c.calls);
        EXPECT_EQ(called.status, 0) << c.what;
        EXPECT_EQ(called.err, c.err) << c.what;
        EXPECT_TRUE(readFile(state + "/perf.log").ends_with(c.logged))
            << c.what << ": " << readFile(state + "/perf.log");
    }
}

// What follows a record or a start that fails is the call's result too:
// a record made whose pt.prom cannot be refreshed (its textfile
// directory writable by others), and a start that could not be kept
// whose log line failed as well (every append past the file size
// limit).
TEST_F(EntryPoints, ACallWhoseLastStepFailsReturnsMinusOne)
{
    const std::string loose = dir_ + "/loose";
    ASSERT_EQ(mkdir(loose.c_str(), 0700), 0);
    ASSERT_EQ(chmod(loose.c_str(), 0777), 0);
    const std::string viewRefused = "libpt: textfile directory " + loose
                                    + " is writable by group or others; pt.prom not written\n";
    // Below the files' sizes, above what stderr's capture takes.
    const auto noAppends = [] {
        for (int trace = 1; trace <= 8; ++trace)
            if (fpBTrace(trace) != 0)
                return -1;
        const struct rlimit size{300, 300};
        return signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &size) != 0 ? -1 : 0;
    };
    const struct {
        const char *what;
        std::function<int()> before, call;
        bool view;             // PT_TEXTFILE_DIR is the loose directory
        std::string err;       // of the call, at its start
        const char *record;    // what the records hold after, or null for none
    } cases[] = {
        {"an end", [] { return fpBTrace(3); }, [] { return fpETrace(3); }, true, viewRefused,
         "trace3 "},
        {"a sample", [] { return 0; }, [] { return fpSample(1); }, true, viewRefused, "sample "},
        {"a start unkept and unlogged", noAppends, [] { return fpBTrace(9); }, false,
         "libpt: cannot append to perf.log: File too large\n", nullptr},
    };
    for (const auto &c : cases) {
        const std::string state = dir_ + "/" + c.what;
        const Outcome called = runInChild([&] {
            setenv("PT_STATE_DIR", state.c_str(), 1);
            if (c.view)
                setenv("PT_TEXTFILE_DIR", loose.c_str(), 1);
            if (c.before() != 0)
                return 2;
            return c.call() == -1 ? 0 : 1;
        });
        EXPECT_EQ(called.status, 0) << c.what << ": " << called.err;
        EXPECT_TRUE(called.err.starts_with(c.err)) << c.what << ": " << called.err;
        const std::string records = readFile(state + "/records");
        EXPECT_TRUE(c.record == nullptr ? records.empty() : records.starts_with(c.record))
            << c.what << ": " << records;
    }
    EXPECT_EQ(readFile(dir_ + "/a start unkept and unlogged/open").find("\n9 "), std::string::npos);
}

// Each entry point, changing or showing, where the state directory
// cannot be opened (its path names a file), fails after one message.
TEST_F(EntryPoints, EachFailsWhereTheStateDirectoryCannotBeOpened)
{
    const std::string file = dir_ + "/file";
    ASSERT_EQ(writeFile(file, ""), 0);
    const struct {
        const char *what;
        int (*call)();
    } cases[] = {
        {"fpBTrace", [] { return fpBTrace(1); }},
        {"fpETrace", [] { return fpETrace(1); }},
        {"fpSample", [] { return fpSample(1); }},
        {"fpSample refused", [] { return fpSample(0); }},
        {"fpEnterSymbols", fpEnterSymbols},
        {"fpShowSymbols", fpShowSymbols},
        {"fpShowPerformance", fpShowPerformance},
        {"fpShowLog", fpShowLog},
        {"fpPurgeSymbols", fpPurgeSymbols},
        {"fpPurgePerformance", fpPurgePerformance},
        {"fpDestroy", fpDestroy},
        {"fpDestroyPLog", fpDestroyPLog},
    };
    for (const auto &c : cases) {
        const Outcome called = runInChild([&] {
            setenv("PT_STATE_DIR", file.c_str(), 1);
            return c.call() == -1 ? 0 : 1;
        });
        EXPECT_EQ(called.status, 0) << c.what;
        EXPECT_EQ(std::count(called.err.begin(), called.err.end(), '\n'), 1)
            << c.what << ": " << called.err;
    }
    EXPECT_EQ(readFile(file), "");
}

}
