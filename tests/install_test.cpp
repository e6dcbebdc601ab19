// The installed layout, staged under DESTDIR, and the Debian package.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "expected.h"

namespace {

using namespace pt::test;

std::string linkTarget(const std::string &path)
{
    char target[256];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

unsigned mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

Outcome install(const std::string &destdir)
{
    return runProgram(PT_CMAKE, {PT_CMAKE, "--install", PT_BUILD_DIR},
                      {"DESTDIR=" + destdir, "PATH=/usr/bin:/bin"});
}

TEST(Install, PutsCommandsManualAndStandInInPlace)
{
    const std::string stage = PT_STAGE;
    const std::string sbin = stage + PT_SBIN;
    const std::string man8 = stage + PT_MAN8;
    EXPECT_EQ(mode(sbin + "/pt"), 0755u);
    EXPECT_EQ(mode(man8 + "/pt.8"), 0644u);
    for (const LibraryFunction &function : kLibraryFunctions) {
        const std::string command = function.name;
        EXPECT_EQ(linkTarget(sbin + "/" + command), "pt") << command;
        EXPECT_EQ(linkTarget(man8 + "/" + command + ".8"), "pt.8") << command;
    }
    EXPECT_EQ(mode(stage + "/malvo/lib"), 0755u);
    EXPECT_EQ(mode(stage + "/malvo/lib/libpt.so.1.0"), 0644u);
    EXPECT_EQ(readFile(stage + "/malvo/lib/libpt.so.1.0"), readFile(PT_STANDIN));
}

TEST(Install, NeverReplacesALibraryThatIsThere)
{
    const std::string stage = makeTempDir();
    ASSERT_EQ(mkdir((stage + "/malvo").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((stage + "/malvo/lib").c_str(), 0700), 0);
    const std::string library = stage + "/malvo/lib/libpt.so.1.0";
    ASSERT_EQ(writeFile(library, "the real library\n"), 0);

    const Outcome outcome = install(stage);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("Skipping the stand-in"), std::string::npos) << outcome.out;
    EXPECT_EQ(readFile(library), "the real library\n");
    EXPECT_EQ(mode(stage + "/malvo/lib"), 0700u) << "an existing directory is left as it is";
    EXPECT_EQ(linkTarget(stage + PT_SBIN "/fpSample"), "pt");
    removeTree(stage);
}

TEST(Install, ManualRendersWithoutWarnings)
{
    const Outcome outcome =
        runProgram("/usr/bin/groff", {"groff", "-man", "-ww", "-z", PT_SOURCE_DIR "/doc/pt.8"},
                   {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
}

TEST(Install, DebianPackageLeavesOutTheStandIn)
{
    const std::string dir = makeTempDir();
    const Outcome built = runProgram(
        PT_CPACK, {PT_CPACK, "-G", "DEB", "-B", dir, "--config", PT_BUILD_DIR "/CPackConfig.cmake"},
        {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    const Outcome listing = runProgram(
        "/bin/sh", {"sh", "-c", "dpkg-deb -c \"$0\"/*.deb", dir}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(listing.status, 0) << listing.err;
    EXPECT_NE(listing.out.find(" ./usr/sbin/pt\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find(" ./usr/sbin/fpBTrace -> pt\n"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find(" ./usr/share/man/man8/pt.8\n"), std::string::npos) << listing.out;
    EXPECT_EQ(listing.out.find("libpt"), std::string::npos) << listing.out;
    removeTree(dir);
}

}
