// Compiled into every test that links the support library: the tests
// switch credentials and mount fixtures, which only root may do, so run
// by anyone else they are skipped, saying why, instead of failing.
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class RootOnly : public testing::Environment {
public:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "these tests need root: they switch credentials and mount fixtures";
    }
};

const testing::Environment *const kRootOnly = testing::AddGlobalTestEnvironment(new RootOnly);

}
