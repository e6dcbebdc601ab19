// The sample program: n units are n times one fixed piece of work, as
// Python's integers reckon it, and the library runs as many units as it
// is asked for, seen through a wrapped runSample.
#include "sample.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include "child.h"
#include "credentials.h"
#include "perflib.h"

// The units of the last runSample; -1 before any.
static int unitsRun = -1;

extern "C" std::uint64_t __real__ZN2pt7perflib9runSampleEiPm(int units, std::uint64_t *elapsed);

// Runs only a few units: the most allowed would take about 100 s, so
// they are only noted, as taking no time.
extern "C" std::uint64_t __wrap__ZN2pt7perflib9runSampleEiPm(int units, std::uint64_t *elapsed)
{
    unitsRun = units;
    if (units > 3) {
        if (elapsed != nullptr)
            *elapsed = 0;
        return 0;
    }
    return __real__ZN2pt7perflib9runSampleEiPm(units, elapsed);
}

namespace {

using namespace pt::perflib;
using namespace pt::test;

// A unit is 500 000 xorshift64 steps (13, 7, 17) from a fixed seed.
constexpr const char *kOracle = R"(
x, mask = 88172645463325252, (1 << 64) - 1
print(x)
for unit in range(2):
    for step in range(500000):
        x ^= (x << 13) & mask
        x ^= x >> 7
        x ^= (x << 17) & mask
    print(x)
)";

TEST(Sample, EachUnitIsOneUnitOfWork)
{
    const Outcome oracle = runProgram("/usr/bin/python3", {"python3", "-c", kOracle}, {});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    std::istringstream states(oracle.out);
    for (int units = 0; units <= 2; ++units) {
        std::uint64_t expected = 0;
        ASSERT_TRUE(states >> expected) << oracle.out;
        EXPECT_EQ(runSample(units), expected) << units << " units";
    }
}

// fpSample, called as a program linked to the library calls it, runs the
// units asked for, and none when it refuses them.
TEST(Sample, TheLibraryRunsTheUnitsAskedFor)
{
    const std::string dir = makeTempDir();
    const std::string state = dir + "/state";
    const struct {
        int units, result, run;
    } cases[] = {
        {1, 0, 1},
        {3, 0, 3},
        {kMaxUnits, 0, kMaxUnits},
        {0, -1, -1},
        {kMaxUnits + 1, -1, -1},
    };
    for (const auto &c : cases) {
        const Outcome outcome = runInChild([&] {
            setenv("PT_STATE_DIR", state.c_str(), 1);
            unitsRun = -1;
            const int result = fpSample(c.units);
            std::printf("%d %d\n", result, unitsRun);
            return 0;
        });
        EXPECT_TRUE(outcome.out.ends_with(std::to_string(c.result) + " " + std::to_string(c.run) + "\n"))
            << c.units << " units: " << outcome.out << outcome.err;
    }
    removeTree(dir);
}

}
