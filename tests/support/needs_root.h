// For a test that switches credentials, mounts, or runs pt, which lets
// only root through: run by anyone else it is reported skipped, never
// passed. In a fixture's SetUp it skips every test of the fixture; a
// SetUp that calls its base's first checks IsSkipped() before going on.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

namespace pt::test {

inline bool isRoot()
{
    return getuid() == 0 && geteuid() == 0;
}

}

#define PT_NEEDS_ROOT(why)                    \
    if (::pt::test::isRoot()) {               \
    } else                                    \
        GTEST_SKIP() << "needs root: " << (why)
