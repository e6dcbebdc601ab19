// The built executable, started under chosen names, with the recording
// library in place of the performance library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child.h"
#include "expected.h"
#include "needs_root.h"

namespace {

using namespace pt::test;

struct Case {
    std::vector<std::string> argv;
    std::string out;
    std::string call;   // what the library recorded; empty for no call
    int status;
};

std::string sampleRefusal(const char *value)
{
    return std::string("Invalid argv[1] = ") + value + " Enter a value greater than 0\n";
}

const Case kCases[] = {
    // The value passed when argv[1] is missing.
    {{"fpBTrace"}, "", "fpBTrace(128)\n", 0},
    {{"fpETrace"}, "", "fpETrace(128)\n", 0},
    {{"fpSample"}, "", "fpSample(1)\n", 0},

    // The trace range, for both ends of a measurement.
    {{"fpBTrace", "1"}, "", "fpBTrace(1)\n", 0},
    {{"fpBTrace", "5"}, "", "fpBTrace(5)\n", 0},
    {{"fpBTrace", "128"}, "", "fpBTrace(128)\n", 0},
    {{"fpBTrace", "129"}, kBTraceRange, "", 64},
    {{"fpBTrace", "0"}, kBTraceRange, "", 64},
    {{"fpBTrace", "-5"}, kBTraceRange, "", 64},
    {{"fpETrace", "1"}, "", "fpETrace(1)\n", 0},
    {{"fpETrace", "128"}, "", "fpETrace(128)\n", 0},
    {{"fpETrace", "129"}, kETraceRange, "", 64},
    {{"fpETrace", "0"}, kETraceRange, "", 64},
    {{"fpETrace", "200"}, kETraceRange, "", 64},

    // The sample argument has no upper bound, and its refusal shows the value.
    {{"fpSample", "1"}, "", "fpSample(1)\n", 0},
    {{"fpSample", "3"}, "", "fpSample(3)\n", 0},
    {{"fpSample", "0"}, sampleRefusal("0"), "", 64},
    {{"fpSample", "-3"}, sampleRefusal("-3"), "", 64},
    {{"fpSample", "2147483647"}, "", "fpSample(2147483647)\n", 0},

    // argv[1] goes through the conversion (argument_test has its cases):
    // an empty one is present, a refusal shows the converted value, and
    // text beyond 32 bits saturates where a cast would wrap into range.
    {{"fpBTrace", "12abc"}, "", "fpBTrace(12)\n", 0},
    {{"fpBTrace", ""}, kBTraceRange, "", 64},
    {{"fpSample", "x"}, sampleRefusal("0"), "", 64},
    {{"fpBTrace", "4294967301"}, kBTraceRange, "", 64},
    {{"fpETrace", "4294967424"}, kETraceRange, "", 64},
    {{"fpSample", "99999999999"}, "", "fpSample(2147483647)\n", 0},
    {{"fpSample", "-4294967295"}, sampleRefusal("-2147483648"), "", 64},

    // Names are compared whole, ignoring ASCII case.
    {{"FPSAMPLE"}, "", "fpSample(1)\n", 0},
    {{"fpsample"}, "", "fpSample(1)\n", 0},
    {{"FpBtRaCe", "9"}, "", "fpBTrace(9)\n", 0},
    {{"FPDESTROYPLOG"}, "", "fpDestroyPLog()\n", 0},

    // Anything else, a directory part included, gets the listing.
    {{"./fpSample"}, kListing, "", 0},
    {{"/usr/sbin/fpSample", "5"}, kListing, "", 0},
    {{"fpSample "}, kListing, "", 0},
    {{"fpSampl"}, kListing, "", 0},
    {{"fpDestroyPLogs"}, kListing, "", 0},
    {{"pt"}, kListing, "", 0},
    {{""}, kListing, "", 0},

    // Only argv[1] is read.
    {{"fpBTrace", "5", "999"}, "", "fpBTrace(5)\n", 0},
    {{"fpSample", "2", "-1"}, "", "fpSample(2)\n", 0},
    {{"fpBTrace", "500", "5"}, kBTraceRange, "", 64},
};

void expectInvocations(const std::vector<Case> &cases)
{
    const std::vector<std::string> env{"LD_LIBRARY_PATH=" PT_DOUBLE_DIR};
    for (const Case &c : cases) {
        std::string shown;
        for (const std::string &arg : c.argv)
            shown += '"' + arg + "\" ";
        const Outcome outcome = runProgram(PT_BINARY, c.argv, env);
        EXPECT_EQ(outcome.out, c.out) << shown;
        EXPECT_EQ(outcome.err, c.call) << shown;
        EXPECT_EQ(outcome.status, c.status) << shown;
    }
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override { PT_NEEDS_ROOT("pt lets only root through"); }
};

TEST_F(Cli, TableOfInvocations)
{
    expectInvocations({std::begin(kCases), std::end(kCases)});
}

// Each runs its own function, whatever follows the name.
TEST_F(Cli, CommandsWithoutAValueIgnoreTheirArguments)
{
    std::vector<Case> cases;
    for (const LibraryFunction &function : kLibraryFunctions) {
        if (function.takesValue)
            continue;
        const std::string call = function.name + std::string("()\n");
        cases.push_back({{function.name}, "", call, 0});
        cases.push_back({{function.name, "-1", "x"}, "", call, 0});
        cases.push_back({{function.name, "0x"}, "", call, 0});
    }
    expectInvocations(cases);
}

// Each link beside the binary starts it; a shell gives argv[0] as the
// bare name.
TEST_F(Cli, CommandLinksStartTheBinary)
{
    const std::vector<std::string> env{"LD_LIBRARY_PATH=" PT_DOUBLE_DIR};
    for (const LibraryFunction &function : kLibraryFunctions) {
        const std::string name = function.name;
        const Outcome outcome = runProgram(PT_BIN_DIR "/" + name, {name}, env);
        EXPECT_EQ(outcome.status, 0) << name;
        EXPECT_EQ(outcome.err.rfind(name + "(", 0), 0u) << name << " recorded " << outcome.err;
    }
}

}
