// The library's entry points called directly, as a program linked to
// libpt.so.1.0 calls them: the front end refuses these values before
// they reach the library, another caller does not.
#include "perflib.h"

#include <climits>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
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

}
