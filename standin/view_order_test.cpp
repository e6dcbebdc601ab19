// The Prometheus view never enters a measurement: everything fpETrace
// does for it comes after the measurement's end. Checked by order, not
// by time: the wrapped calls note the monotonic clock when the view is
// looked up and when pt.prom is renamed, and both must come at or after
// the end that was recorded.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "child.h"
#include "credentials.h"
#include "perflib.h"
#include "text.h"

extern "C" {
char *__real_secure_getenv(const char *name);
int __real_renameat(int oldDir, const char *oldName, int newDir, const char *newName);
}

namespace {

// Live only in the child that runs the round: the earliest time the view
// was consulted, and the time pt.prom was put in place.
std::uint64_t viewLookedUp = UINT64_MAX;
std::uint64_t viewRenamed = 0;

}

extern "C" {

char *__wrap_secure_getenv(const char *name)
{
    if (std::strcmp(name, "PT_TEXTFILE_DIR") == 0 && viewLookedUp == UINT64_MAX)
        viewLookedUp = pt::perflib::now(CLOCK_MONOTONIC);
    return __real_secure_getenv(name);
}

int __wrap_renameat(int oldDir, const char *oldName, int newDir, const char *newName)
{
    if (std::strcmp(newName, "pt.prom") == 0)
        viewRenamed = pt::perflib::now(CLOCK_MONOTONIC);
    return __real_renameat(oldDir, oldName, newDir, newName);
}

}

namespace {

using namespace pt::test;

TEST(ViewOrder, ThePrometheusViewIsWrittenAfterTheEnd)
{
    const std::string dir = makeTempDir();
    const std::string state = dir + "/state";
    const std::string textfiles = dir + "/textfiles";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    const Outcome outcome = runInChild([&] {
        setenv("PT_STATE_DIR", state.c_str(), 1);
        setenv("PT_TEXTFILE_DIR", textfiles.c_str(), 1);
        if (fpBTrace(3) != 0)
            return 1;
        unsigned long long startMono = 0;
        if (std::sscanf(readFile(state + "/open").c_str(), "3 %llu ", &startMono) != 1)
            return 2;
        viewLookedUp = UINT64_MAX;
        viewRenamed = 0;
        if (fpETrace(3) != 0)
            return 3;
        unsigned long long elapsed = 0;
        if (std::sscanf(readFile(state + "/records").c_str(), "trace3 %llu ", &elapsed) != 1)
            return 4;
        const std::uint64_t end = startMono + elapsed;
        std::fprintf(stderr, "end %" PRIu64 ", looked up %" PRIu64 ", renamed %" PRIu64 "\n", end,
                     viewLookedUp, viewRenamed);
        if (viewRenamed == 0)
            return 5;   // the view was not written at all
        return end <= viewLookedUp && end <= viewRenamed ? 0 : 6;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    removeTree(dir);
}

}
