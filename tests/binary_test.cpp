// What the loader sees of the built files: their needed libraries, run
// path and exported names. Start-up cost and the library lookup depend
// on these.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "elf_info.h"
#include "expected.h"

namespace {

using pt::test::DynamicInfo;

std::vector<std::string> libraryFunctions()
{
    std::vector<std::string> names;
    for (const pt::test::LibraryFunction &function : pt::test::kLibraryFunctions)
        names.emplace_back(function.name);
    return names;
}

const std::vector<std::string> kExported{"main", "pt_getUserLevel", "pt_chkGroupId",
                                         "pt_checkGroup", "pt_chkAccess"};

bool has(const std::vector<std::string> &list, const std::string &name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

DynamicInfo read(const char *path)
{
    DynamicInfo info;
    EXPECT_TRUE(pt::test::readDynamic(path, info)) << path;
    return info;
}

void expectNoCxxRuntime(const DynamicInfo &info, const char *path)
{
    for (const std::string &lib : info.needed) {
        EXPECT_NE(lib.rfind("libstdc++", 0), 0u) << path << " needs " << lib;
#ifndef PT_SANITIZED
        // clang's static sanitizer runtime unwinds with libgcc_s.
        EXPECT_NE(lib.rfind("libgcc_s", 0), 0u) << path << " needs " << lib;
#endif
    }
}

// Linked with -lm -lpthread -lrt, kept under --as-needed. The C library
// has held threads and real-time since glibc 2.34, where -lpthread and
// -lrt are empty archives: naming their compatibility stubs by file would
// load two empty libraries in every run.
TEST(Binary, NeedsThePerformanceLibraryAndTheSystemLibraries)
{
    const DynamicInfo info = read(PT_BINARY);
    for (const char *lib : {"libpt.so.1.0", "libm.so.6", "libc.so.6"})
        EXPECT_TRUE(has(info.needed, lib)) << lib;
    for (const char *stub : {"libpthread.so.0", "librt.so.1"})
        EXPECT_FALSE(has(info.needed, stub)) << stub;
    expectNoCxxRuntime(info, PT_BINARY);
}

TEST(Binary, ExportsItsFunctionsUnderCNames)
{
    const DynamicInfo info = read(PT_BINARY);
    for (const std::string &name : kExported)
        EXPECT_TRUE(has(info.defined, name)) << name;
    for (const std::string &name : libraryFunctions())
        EXPECT_TRUE(has(info.undefined, name)) << name;
}

// Its C++ names stay its own (frontend/exports.map): code loaded into pt
// could otherwise bind to functions that the next build may rename.
TEST(Binary, ExportsNothingOfItsCppNamespace)
{
    const DynamicInfo info = read(PT_BINARY);
    ASSERT_FALSE(info.exported.empty());
    for (const std::string &name : info.exported)
        EXPECT_FALSE(name.starts_with("_ZN2pt")) << name;
}

TEST(Binary, RealLibraryDirectoryIsSearchedFirst)
{
    const DynamicInfo info = read(PT_BINARY);
    EXPECT_EQ(info.rpath, "");
    // No empty entry either: the loader would read it as the current directory.
    EXPECT_EQ(info.runpath, "/malvo/lib:$ORIGIN/../lib");
}

TEST(Binary, InstalledBinarySearchesOnlyTheRealLibraryDirectory)
{
    const DynamicInfo info = read(PT_STAGED_BINARY);
    EXPECT_EQ(info.rpath, "");
    EXPECT_EQ(info.runpath, "/malvo/lib");
}

TEST(Binary, StandInIsAPerformanceLibrary)
{
    const DynamicInfo info = read(PT_STANDIN);
    EXPECT_EQ(info.soname, "libpt.so.1.0");
    std::vector<std::string> exported = info.defined;
    std::vector<std::string> expected = libraryFunctions();
    std::sort(exported.begin(), exported.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(exported, expected) << "the library's functions and nothing else";
    expectNoCxxRuntime(info, PT_STANDIN);
}

}
