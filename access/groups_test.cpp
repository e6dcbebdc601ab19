// The group checks against the real group database, with a fixture file
// mounted over /etc/group and real credentials in each child.
#include "access.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "group_db.h"
#include "needs_root.h"

namespace {

using namespace pt::test;

// The fields are real uid, effective uid, primary gid and supplementary groups. An empty list
// makes getgroups(0, nullptr) return 0, which sends pt_chkAccess to its real-uid test.
const Credentials kRoot{0, 0, 0, {}};
const Credentials kRootInGroups{0, 0, 0, {kUsersGid, kStaffGid}};
const Credentials kRootInAdmin{0, 0, 0, {kAdminGid}};
const Credentials kUser{1000, 1000, 1000, {}};
const Credentials kUserInGroups{1000, 1000, 1000, {kUsersGid}};
const Credentials kUserInAdmin{1000, 1000, 1000, {kUsersGid, kAdminGid}};
const Credentials kAdminPrimaryOnly{1000, 1000, kAdminGid, {}};
// This pair splits the real uid from the effective one: getuid gives 1000 here and 0 for the next,
// so a check built on geteuid would swap the two answers.
const Credentials kSetUidRoot{1000, 0, 1000, {}};
const Credentials kRootActingAsUser{0, 1000, 0, {}};

struct Case {
    const char *what;
    std::string groups;       // the group file
    Credentials who;
    std::function<int()> check;
    int result;
    const char *out;
};

class Groups : public ::testing::Test {
protected:
    void SetUp() override
    {
        PT_NEEDS_ROOT("each case mounts its group file and takes other credentials");
        dir_ = makeTempDir();
    }
    void TearDown() override { removeTree(dir_); }

    // 0 and 1 for the results 0 and -1; anything else is a fault.
    Outcome run(const std::string &groups, const Credentials &who,
                const std::function<int()> &check)
    {
        // The child takes the credentials, so the test process keeps its own for the next case.
        // The group file goes in place first, since become may give up the rights that mounting
        // needs. 125 lies outside 0 to 2, so a failed setup cannot pass for an answer.
        return runInChild([&] {
            if (useGroupFile(dir_, groups) != 0 || become(who) != 0)
                return 125;
            const int result = check();
            return result == 0 ? 0 : result == -1 ? 1 : 2;
        });
    }

    void expectAll(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            const Outcome outcome = run(c.groups, c.who, c.check);
            EXPECT_EQ(outcome.status, c.result == 0 ? 0 : 1) << c.what;
            EXPECT_EQ(outcome.out, c.out) << c.what;
            EXPECT_EQ(outcome.err, "") << c.what;
        }
    }

    std::string dir_;
};

// The closure runs after this function has returned, so it keeps its own copy of list for data()
// to point into. Only the pointer is copied for group, which must outlive the case, as a string
// literal does.
std::function<int()> chkGroupId(const char *group, std::vector<gid_t> list, int count)
{
    return [=] { return pt_chkGroupId(group, list.data(), count); };
}

std::function<int()> checkGroup(const char *group)
{
    return [=] { return pt_checkGroup(group); };
}

// With {1, 2, kAdminGid} a count of 3 reaches the admin gid and gives 0, while 2 leaves only {1,
// 2} to search and gives -1. A count of -1 has to be refused before the cast to size_t, which
// would make it a huge length.
TEST_F(Groups, ChkGroupIdSearchesOnlyTheGivenCount)
{
    const std::string db = groupFile();
    expectAll({
        {"only entry", db, kRoot, chkGroupId("admin", {kAdminGid}, 1), 0, ""},
        {"last entry", db, kRoot, chkGroupId("admin", {1, 2, kAdminGid}, 3), 0, ""},
        {"beyond the count", db, kRoot, chkGroupId("admin", {1, 2, kAdminGid}, 2), -1, ""},
        {"count 0", db, kRoot, chkGroupId("admin", {kAdminGid}, 0), -1, ""},
        {"negative count", db, kRoot, chkGroupId("admin", {kAdminGid}, -1), -1, ""},
        {"not in list", db, kRoot, chkGroupId("staff", {kAdminGid, kUsersGid}, 2), -1, ""},
        {"unknown group", db, kRoot, chkGroupId("nosuch", {kAdminGid}, 1), -1, ""},
        {"names are exact", db, kRoot, chkGroupId("ADMIN", {kAdminGid}, 1), -1, ""},
        // A program linked to the checks may pass what the front end never does.
        {"no group name", db, kRoot, chkGroupId(nullptr, {kAdminGid}, 1), -1, ""},
        {"no list", db, kRoot, [] { return pt_chkGroupId("admin", nullptr, 1); }, -1, ""},
        {"no admin group", groupFileWithoutAdmin(), kRoot,
         chkGroupId("admin", {kAdminGid}, 1), -1, ""},
    });
}

// With no supplementary groups pt_checkGroup returns -1 even for root: unlike pt_chkAccess, it
// never looks at the uid.
TEST_F(Groups, CheckGroupLooksAtSupplementaryGroups)
{
    const std::string db = groupFile();
    expectAll({
        {"member", db, kUserInAdmin, checkGroup("admin"), 0, ""},
        {"another member", db, kUserInAdmin, checkGroup("users"), 0, ""},
        {"not a member", db, kUserInGroups, checkGroup("admin"), -1, ""},
        {"primary group only", db, kAdminPrimaryOnly, checkGroup("admin"), -1, ""},
        {"no groups at all", db, kRoot, checkGroup("root"), -1, ""},
        {"unknown group", db, kUserInAdmin, checkGroup("nosuch"), -1, ""},
        {"no group name", db, kUserInAdmin, checkGroup(nullptr), -1, ""},
    });
}

// An entry over the first 2048 bytes of scratch is still found, and so is
// a small one listed after a large one; only the 16 MiB bound refuses. A
// 100 KiB entry needs twice that in scratch, its member pointers included.
TEST_F(Groups, CheckGroupCopesWithLargeEntries)
{
    // This gid must be one that kUserInAdmin holds, or the case that lists a large entry first
    // would fail.
    const std::string small = "admin:x:4242:alice\n";
    // After 2048 bytes the lookup tries 4096 and keeps doubling up to 16777216, the last size
    // within the bound. If that still gives ERANGE the answer is -1, the same as for a non-member.
    expectAll({
        {"large wanted entry", groupLine("admin", kAdminGid, 400), kUserInAdmin,
         checkGroup("admin"), 0, ""},
        {"large entry before", groupLine("big", 7000, 400) + small, kUserInAdmin,
         checkGroup("admin"), 0, ""},
        {"entry of about 100 KiB", groupLine("admin", kAdminGid, 10000), kUserInAdmin,
         checkGroup("admin"), 0, ""},
        {"large entry, not a member", groupLine("admin", kAdminGid, 400), kUserInGroups,
         checkGroup("admin"), -1, ""},
        {"entry over the bound", groupLine("admin", kAdminGid, 1800000), kUserInAdmin,
         checkGroup("admin"), -1, ""},
    });
}

// Having any supplementary group takes the uid out of the decision: root in users and staff has a
// count of 2, so only admin membership could admit it. With a count of 0 no group is looked up, so
// root passes even where admin does not exist.
TEST_F(Groups, ChkAccessAdmitsAdminMembersOrRootWithoutGroups)
{
    const std::string db = groupFile();
    expectAll({
        {"root without groups", db, kRoot, pt_chkAccess, 0, ""},
        {"user without groups", db, kUser, pt_chkAccess, -1, ""},
        {"set-uid root without groups", db, kSetUidRoot, pt_chkAccess, -1, ""},
        {"real root, effective other, without groups", db, kRootActingAsUser, pt_chkAccess, 0,
         ""},
        {"user in admin", db, kUserInAdmin, pt_chkAccess, 0, ""},
        {"root in admin", db, kRootInAdmin, pt_chkAccess, 0, ""},
        {"root in other groups", db, kRootInGroups, pt_chkAccess, -1, ""},
        {"user in other groups", db, kUserInGroups, pt_chkAccess, -1, ""},
        {"no admin group", groupFileWithoutAdmin(), kRootInGroups, pt_chkAccess, -1, ""},
        {"no admin group, root without groups", groupFileWithoutAdmin(), kRoot,
         pt_chkAccess, 0, ""},
    });
}

// Each lookup has its own entry and scratch area through getgrnam_r. With a result shared between
// threads, a lookup of staff could pick up admin's gid and answer 0 instead of -1.
TEST_F(Groups, CheckGroupAnswersRightFromManyThreads)
{
    // The large entry first sends every lookup down the growing path.
    const std::string db = groupLine("big", 7000, 400) + groupFile();
    const Outcome outcome = run(db, kUserInAdmin, [] {
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    wrong += pt_checkGroup("admin") != 0;
                    wrong += pt_checkGroup("staff") != -1;
                    wrong += pt_checkGroup("nosuch") != -1;
                }
            });
        // The threads hold references to wrong, so they must end before it is read and goes out of
        // scope.
        for (std::thread &thread : threads)
            thread.join();
        return wrong == 0 ? 0 : 2;
    });
    EXPECT_EQ(outcome.status, 0);
}

}
