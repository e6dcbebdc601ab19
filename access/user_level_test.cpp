/*
 * Checks pt_getUserLevel in a child process under each listed set of credentials.
 */
#include "access.h"

#include <gtest/gtest.h>

#include "child.h"
#include "needs_root.h"
#include "user_levels.h"

namespace {

using namespace pt::test;

TEST(UserLevel, FollowsTheRealUidOnly)
{
    PT_NEEDS_ROOT("each case takes other credentials");
    for (const UserLevelCase &c : kUserLevelCases) {
        const auto outcome = runInChild([&] {
            if (become(c.who) != 0)
                return 125;
            // Shifts -1 and 0 to the exit statuses 0 and 1; the parent subtracts 1 again.
            return pt_getUserLevel() + 1;
        });
        EXPECT_EQ(outcome.status - 1, c.root ? 0 : -1) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
        EXPECT_EQ(outcome.err, "") << c.what;
    }
}

}
