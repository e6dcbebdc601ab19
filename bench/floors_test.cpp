// The floors stand for pt's own cost: each must load what pt loads, from
// where pt loads it, or a ratio against it flatters pt.
#include <gtest/gtest.h>

#include "elf_info.h"

namespace {

TEST(Floors, LoadWhatPtLoads)
{
    pt::test::DynamicInfo pt;
    ASSERT_TRUE(pt::test::readDynamic(PT_BINARY, pt));
    for (const char *floor : {ROUND_BEGIN, ROUND_END, THROUGHPUT_BEGIN, THROUGHPUT_END}) {
        pt::test::DynamicInfo info;
        ASSERT_TRUE(pt::test::readDynamic(floor, info)) << floor;
        EXPECT_EQ(info.needed, pt.needed) << floor;
        EXPECT_EQ(info.runpath, pt.runpath) << floor;
    }
}

}
