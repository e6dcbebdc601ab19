#include "access.h"

#include <gtest/gtest.h>

#include "child.h"
#include "credentials.h"

namespace {

using pt::test::Credentials;

struct Case {
    const char *what;
    Credentials who;
    int level;
};

constexpr gid_t kAdmin = 4242;

const Case kCases[] = {
    {"root", {0, 0, 0, {}}, 0},
    {"root with groups", {0, 0, 0, {kAdmin, 100}}, 0},
    {"real root, effective other", {0, 1000, 0, {}}, 0},
    {"another user", {1000, 1000, 1000, {}}, -1},
    {"another user in admin", {1000, 1000, 1000, {kAdmin}}, -1},
    {"set-uid root run by another user", {1000, 0, 1000, {}}, -1},
};

TEST(UserLevel, FollowsTheRealUidOnly)
{
    for (const Case &c : kCases) {
        const auto outcome = pt::test::runInChild([&] {
            if (pt::test::become(c.who) != 0)
                return 125;
            return pt_getUserLevel() + 1;
        });
        EXPECT_EQ(outcome.status - 1, c.level) << c.what;
        EXPECT_EQ(outcome.out, "") << c.what;
    }
}

}
