// The root gate with real credentials. When the real and effective uid
// differ the loader runs in secure mode and ignores LD_LIBRARY_PATH, so
// the recording library is mounted where the binary's run path looks. A
// group database with "admin" is mounted too: the gate is the user level,
// never the admin check.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "expected.h"
#include "group_db.h"
#include "needs_root.h"
#include "scratch_root.h"
#include "user_levels.h"

namespace {

using namespace pt::test;

const Credentials kUser{1000, 1000, 1000, {}};

struct Case {
    const char *what;
    Credentials who;
    std::vector<std::string> argv;
    std::string out;
    std::string call;
    int status;
};

// Every caller of the user-level table, then a refused user with each kind
// of input: nothing is looked at before the gate.
std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const UserLevelCase &c : kUserLevelCases)
        all.push_back(c.root ? Case{c.what, c.who, {"fpBTrace", "5"}, "", "fpBTrace(5)\n", 0}
                             : Case{c.what, c.who, {"fpBTrace", "5"}, kNotRoot, "", 64});
    for (const Case &c : std::vector<Case>{
             {"user, bad argument", kUser, {"fpBTrace", "500"}, kNotRoot, "", 64},
             {"user, bad sample", kUser, {"fpSample", "0"}, kNotRoot, "", 64},
             {"user, no argument", kUser, {"fpDestroy"}, kNotRoot, "", 64},
             {"user, unknown name", kUser, {"pt"}, kNotRoot, "", 64},
             {"user, path name", kUser, {"./fpSample"}, kNotRoot, "", 64},
             {"user, empty name", kUser, {""}, kNotRoot, "", 64},
         })
        all.push_back(c);
    return all;
}

class RootGate : public ::testing::Test {
protected:
    void SetUp() override
    {
        PT_NEEDS_ROOT("the gate is tried under other credentials, in a root of its own");
        // The run path's directory, in a root of the children's own: the
        // host's /malvo is neither used nor made.
        dir_ = makeTempDir();
        top_ = dir_ + "/root";
        // Mode 0755 whatever the umask: the other users run from here too.
        for (const std::string &made : {top_, top_ + "/malvo", top_ + "/malvo/lib"})
            ASSERT_TRUE(mkdir(made.c_str(), 0755) == 0 && chmod(made.c_str(), 0755) == 0) << made;
        ASSERT_EQ(writeFile(dir_ + "/pt", ""), 0);
        ASSERT_EQ(writeFile(dir_ + "/group", groupFile()), 0);
    }
    void TearDown() override { removeTree(dir_); }

    std::string dir_;
    std::string top_;
};

TEST_F(RootGate, OnlyTheRealRootUserRunsCommands)
{
    for (const Case &c : cases()) {
#ifdef PT_SANITIZED
        // Leak checking cannot stop the world in a process that is not
        // dumpable and not privileged, and it reads no options there.
        if (c.who.realUid == 0 && c.who.effectiveUid != 0)
            continue;
#endif
        const std::string binary = dir_ + "/pt";
        const Outcome outcome = runProgram(binary, c.argv, {}, [&] {
            // The binary itself, mounted where any user may reach it.
            if (enterScratchRoot(top_, {"malvo"}) != 0 || bindOver(PT_DOUBLE_DIR, "/malvo/lib") != 0
                || bindOver(PT_BINARY, binary) != 0 || bindOver(dir_ + "/group", "/etc/group") != 0)
                return -1;
            return become(c.who);
        });
        EXPECT_EQ(outcome.out, c.out) << c.what;
        EXPECT_EQ(outcome.err, c.call) << c.what;
        EXPECT_EQ(outcome.status, c.status) << c.what;
    }
}


// Where no performance library is installed, the build tree's binary
// falls back to the stand-in beside it.
TEST_F(RootGate, BuildTreeBinaryFallsBackToTheStandIn)
{
    const Outcome outcome = runProgram(PT_BINARY, {"fpShowLog"}, {"PT_STATE_DIR=" + dir_ + "/state"},
                                       [&] {
        return enterScratchRoot(top_, {"malvo"});
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, "The perf log is empty.\n");
    EXPECT_EQ(outcome.err, "");
}

}
