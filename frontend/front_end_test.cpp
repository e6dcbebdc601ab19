// The entry function in-process, for what the kernel never delivers.
#include "front_end.h"

#include <gtest/gtest.h>

#include "child.h"
#include "credentials.h"
#include "needs_root.h"

namespace {

using pt::test::Credentials;

struct Case {
    const char *what;
    Credentials who;
    int status;
    const char *out;
};

const Case kCases[] = {
    {"root", {0, 0, 0, {}}, 0, ""},
    {"another user", {4321, 4321, 4321, {}}, 64,
     "This command can be executed only by root user\n"},
};

TEST(FrontEnd, NullArgv0EndsQuietlyOnlyAfterTheGate)
{
    PT_NEEDS_ROOT("each case takes other credentials");
    for (const Case &c : kCases) {
        const auto outcome = pt::test::runInChild([&] {
            // 125 is neither expected status, so a failed change of credentials shows up as a
            // mismatch, not as a pass.
            if (pt::test::become(c.who) != 0)
                return 125;
            // With argv[0] null, root gets 0 and no output, while the other user is refused with
            // 64 first; swapping the two checks would give 0 for both.
            char *argv[] = {nullptr};
            return pt::frontEnd(argv);
        });
        EXPECT_EQ(outcome.status, c.status) << c.what;
        EXPECT_EQ(outcome.out, c.out) << c.what;
        EXPECT_EQ(outcome.err, "") << c.what << ": no library call";
    }
}

}
