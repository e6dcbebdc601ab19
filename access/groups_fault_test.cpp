// Failures the OS will not produce on demand, injected by wrapping
// getgroups, malloc and free at link time. Each case checks the result,
// the exact message and that every block taken was given back.
#include "access.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "group_db.h"
#include "needs_root.h"

extern "C" {
int __real_getgroups(int size, gid_t *list);
void *__real_malloc(size_t size);
void __real_free(void *block);
}

namespace {

using namespace pt::test;

enum class Answer { Real, Fail, Count };

struct Step {
    Answer answer;
    int count;   // for Answer::Count: returned without filling anything
};

struct Faults {
    std::vector<Step> getgroups;   // one step a call, then real answers
    bool failMalloc = false;
};

// State of the wrappers, live only in the child that runs a case.
Faults faults;
size_t callsSoFar;
size_t mallocs;
constexpr size_t kSlots = 64;
std::array<void *, kSlots> live;
bool overflowed;   // a block came while every slot was taken

}

extern "C" int __wrap_getgroups(int size, gid_t *list)
{
    if (callsSoFar >= faults.getgroups.size())
        return __real_getgroups(size, list);
    const Step step = faults.getgroups[callsSoFar++];
    switch (step.answer) {
    case Answer::Fail:
        errno = EINVAL;
        return -1;
    case Answer::Count:
        return step.count;
    case Answer::Real:
        break;
    }
    return __real_getgroups(size, list);
}

extern "C" void *__wrap_malloc(size_t size)
{
    ++mallocs;
    if (faults.failMalloc)
        return nullptr;
    void *block = __real_malloc(size);
    if (block == nullptr)
        return nullptr;
    for (void *&slot : live)
        if (slot == nullptr) {
            slot = block;
            return block;
        }
    overflowed = true;
    return block;
}

extern "C" void __wrap_free(void *block)
{
    for (void *&slot : live)
        if (block != nullptr && slot == block)
            slot = nullptr;
    __real_free(block);
}

namespace {

const Credentials kRootInAdmin{0, 0, 0, {kUsersGid, kAdminGid}};

struct Case {
    const char *what;
    std::string groups;
    Faults faults;
    std::function<int()> check;
    int result;
    const char *out;
    bool allocates;
};

constexpr int kLeaked = 4;
constexpr int kNoAllocation = 8;
constexpr int kUntracked = 16;

// For use in a child: runs `check` with `injected` in force and returns
// its result (0, 1 for -1, 2 for anything else) with the bits above.
int runTracked(const Faults &injected, const std::function<int()> &check)
{
    faults = injected;
    callsSoFar = 0;
    mallocs = 0;
    live.fill(nullptr);
    overflowed = false;
    const int result = check();
    faults = {};
    int status = result == 0 ? 0 : result == -1 ? 1 : 2;
    for (void *block : live)
        if (block != nullptr)
            status |= kLeaked;
    if (mallocs == 0)
        status |= kNoAllocation;
    if (overflowed)
        status |= kUntracked;
    return status;
}

class GroupFaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        PT_NEEDS_ROOT("each case mounts its group file and takes other credentials");
        dir_ = makeTempDir();
    }
    void TearDown() override { removeTree(dir_); }

    void expectAll(const std::vector<Case> &cases)
    {
        for (const Case &c : cases) {
            const Outcome outcome = runInChild([&] {
                if (useGroupFile(dir_, c.groups) != 0 || become(kRootInAdmin) != 0)
                    return 125;
                return runTracked(c.faults, c.check);
            });
            EXPECT_EQ(outcome.status & 3, c.result == 0 ? 0 : 1) << c.what;
            EXPECT_EQ(outcome.status & kLeaked, 0) << c.what << ": a block was not freed";
            EXPECT_EQ(outcome.status & kUntracked, 0) << c.what << ": more live blocks than tracked";
            EXPECT_EQ((outcome.status & kNoAllocation) == 0, c.allocates) << c.what;
            EXPECT_EQ(outcome.out, c.out) << c.what;
        }
    }

    std::string dir_;
};

constexpr const char *kNoMemory = "chkAccess:cannot allocate memory for groups\n";
constexpr const char *kFillFailed = "chkAccess:function getgroups fails\n";

const Step kReal{Answer::Real, 0};
const Step kFail{Answer::Fail, 0};
const Step kNone{Answer::Count, 0};

int checkAdmin()
{
    return pt_checkGroup("admin");
}

TEST_F(GroupFaults, ChkAccessReportsEachFailure)
{
    const std::string db = groupFile();
    expectAll({
        {"no fault", db, {}, pt_chkAccess, 0, "", true},
        {"count query fails", db, {{kFail}, false}, pt_chkAccess, -1, kNoMemory, false},
        {"allocation fails", db, {{}, true}, pt_chkAccess, -1, kNoMemory, true},
        {"fill fails", db, {{kReal, kFail}, false}, pt_chkAccess, -1, kFillFailed, true},
        {"fill reports none", db, {{kReal, kNone}, false}, pt_chkAccess, -1, kFillFailed, true},
    });
}

TEST_F(GroupFaults, CheckGroupFailsSilently)
{
    const std::string db = groupFile();
    const std::string large = groupLine("big", 7000, 400) + db;
    expectAll({
        {"no fault", db, {}, checkAdmin, 0, "", true},
        {"count query fails", db, {{kFail}, false}, checkAdmin, -1, "", false},
        {"allocation fails", db, {{}, true}, checkAdmin, -1, "", true},
        {"fill fails", db, {{kReal, kFail}, false}, checkAdmin, -1, "", true},
        {"fill reports none", db, {{kReal, kNone}, false}, checkAdmin, -1, "", true},
        {"grown scratch area", large, {}, checkAdmin, 0, "", true},
        {"scratch area cannot grow", large, {{}, true}, checkAdmin, -1, "", true},
    });
}

// More live blocks than the table holds fail a case: a leak among them
// would go unseen.
TEST(AllocationTracker, FailsWhenItsTableFills)
{
    const Outcome outcome = runInChild([] {
        return runTracked({}, [] {
            std::array<void *, kSlots + 1> blocks;
            // Each block escapes, so that no optimiser drops the pair.
            for (void *&block : blocks) {
                block = std::malloc(16);
                asm volatile("" : : "r"(block) : "memory");
            }
            for (void *block : blocks)
                std::free(block);
            return 0;
        });
    });
    EXPECT_EQ(outcome.status & 3, 0);
    EXPECT_NE(outcome.status & kUntracked, 0);
}

}
