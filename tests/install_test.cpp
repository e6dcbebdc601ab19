// The installed layout, staged under DESTDIR, and the Debian package.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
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

Outcome install(const std::string &destdir, const std::vector<std::string> &options = {})
{
    std::vector<std::string> argv{PT_CMAKE, "--install", PT_BUILD_DIR};
    argv.insert(argv.end(), options.begin(), options.end());
    return runProgram(PT_CMAKE, argv, {"DESTDIR=" + destdir, "PATH=/usr/bin:/bin"});
}

// Every file and link under `root`, sorted; directories left out.
std::vector<std::string> installedEntries(const std::string &root)
{
    const Outcome found = runProgram(
        "/usr/bin/find", {"find", root, "!", "-type", "d"}, {"PATH=/usr/bin:/bin"});
    std::vector<std::string> entries;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);)
        entries.push_back(line);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The manifest's entries, which leave DESTDIR out, under `destdir`.
std::vector<std::string> manifest(const std::string &path, const std::string &destdir)
{
    std::vector<std::string> entries;
    std::istringstream lines(readFile(path));
    for (std::string line; std::getline(lines, line);)
        entries.push_back(destdir + line);
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(Install, PutsCommandsManualAndStandInInPlace)
{
    const std::string stage = PT_STAGE;
    const std::string sbin = stage + PT_SBIN;
    const std::string man8 = stage + PT_MAN8;
    EXPECT_EQ(mode(sbin + "/pt"), 0755u);
    EXPECT_EQ(mode(man8 + "/pt.8.gz"), 0644u);
    for (const LibraryFunction &function : kLibraryFunctions) {
        const std::string command = function.name;
        EXPECT_EQ(linkTarget(sbin + "/" + command), "pt") << command;
        EXPECT_EQ(linkTarget(man8 + "/" + command + ".8.gz"), "pt.8.gz") << command;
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

// Removing what the manifest lists must leave nothing behind.
TEST(Install, ManifestListsEveryFileAndLink)
{
    struct Case {
        const char *what;
        std::vector<std::string> options;
        const char *manifest;
    };
    const Case cases[] = {
        {"everything", {}, PT_BUILD_DIR "/install_manifest.txt"},
        {"the tool alone", {"--component", "tool"}, PT_BUILD_DIR "/install_manifest_tool.txt"},
    };
    for (const Case &c : cases) {
        const std::string stage = makeTempDir();
        const Outcome outcome = install(stage, c.options);
        ASSERT_EQ(outcome.status, 0) << c.what << outcome.err;
        const std::vector<std::string> entries = installedEntries(stage);
        EXPECT_EQ(manifest(c.manifest, stage), entries) << c.what;
        removeTree(stage);
    }
}

TEST(Install, ToolAloneLeavesTheLibraryDirectoryAlone)
{
    const std::string stage = makeTempDir();
    const Outcome outcome = install(stage, {"--component", "tool"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(mode(stage + PT_SBIN "/pt"), 0755u);
    EXPECT_EQ(mode(stage + "/malvo"), 0u);
    removeTree(stage);
}

// PT_STANDIN_INSTALL_DIR: an absolute directory as it is, a relative one
// under the prefix, never under the directory cmake runs in.
TEST(Install, StandInGoesWhereTheOptionSays)
{
    struct Case {
        const char *option;
        const char *expected;   // under DESTDIR
    };
    const Case cases[] = {
        {"/opt/perf/lib", "/opt/perf/lib/libpt.so.1.0"},
        {"lib/pt", "/usr/local/lib/pt/libpt.so.1.0"},
    };
    for (const Case &c : cases) {
        const std::string stage = makeTempDir();
        const Outcome outcome = runProgram(
            PT_CMAKE,
            {PT_CMAKE, "-Dpt_standin=" PT_STANDIN, std::string("-Dpt_standin_dir=") + c.option,
             "-DCMAKE_INSTALL_PREFIX=/usr/local", "-P", PT_SOURCE_DIR "/standin/install_standin.cmake"},
            {"DESTDIR=" + stage, "PATH=/usr/bin:/bin"}, [&] { return chdir(stage.c_str()); });
        ASSERT_EQ(outcome.status, 0) << c.option << outcome.err;
        EXPECT_EQ(readFile(stage + c.expected), readFile(PT_STANDIN)) << c.option;
        EXPECT_EQ(mode(stage + c.expected), 0644u) << c.option;
        removeTree(stage);
    }
}

// The stand-in package's maintainer scripts, run as dpkg runs them, over
// a private /malvo/lib.
Outcome maintainerScript(const std::string &libraryDir, const char *script, const char *action)
{
    return runProgram("/bin/sh", {"sh", PT_BUILD_DIR "/standin-package/" + std::string(script), action},
                      {"PATH=/usr/bin:/bin"}, [&] {
                          return privateMounts() != 0 || bindOver(libraryDir, "/malvo/lib") != 0
                                     ? -1 : 0;
                      });
}

TEST(Install, StandInPackageLinksOnlyAFreeNameAndRemovesOnlyItsOwnLink)
{
    const std::string standIn = "/usr/" PT_STANDIN_PRIVATE_DIR "/libpt.so.1.0";
    struct Case {
        const char *what;
        std::string link;   // a link there beforehand; empty for none
        bool library;       // a real library there beforehand
        std::string afterInstall;
        bool linkedAfterRemoval;
    };
    const Case cases[] = {
        {"nothing there", "", false, standIn, false},
        {"the package's own link", standIn, false, standIn, false},
        {"a real library", "", true, "", true},
        {"a link to another library", "/opt/real/libpt.so.1.0", false, "/opt/real/libpt.so.1.0", true},
    };
    for (const Case &c : cases) {
        const std::string dir = makeTempDir();
        const std::string name = dir + "/libpt.so.1.0";
        if (!c.link.empty()) {
            ASSERT_EQ(symlink(c.link.c_str(), name.c_str()), 0);
        }
        if (c.library) {
            ASSERT_EQ(writeFile(name, "the real library\n"), 0);
        }

        const Outcome installed = maintainerScript(dir, "postinst", "configure");
        EXPECT_EQ(installed.status, 0) << c.what << installed.err;
        EXPECT_EQ(linkTarget(name), c.afterInstall) << c.what;
        EXPECT_EQ(installed.err.empty(), c.afterInstall == standIn) << c.what << installed.err;

        const Outcome removed = maintainerScript(dir, "postrm", "remove");
        EXPECT_EQ(removed.status, 0) << c.what << removed.err;
        struct stat st;
        EXPECT_EQ(lstat(name.c_str(), &st) == 0, c.linkedAfterRemoval) << c.what;
        if (c.library) {
            EXPECT_EQ(readFile(name), "the real library\n") << c.what;
        } else if (c.linkedAfterRemoval) {
            EXPECT_EQ(linkTarget(name), c.link) << c.what;
        }
        removeTree(dir);
    }
}

TEST(Install, ManualRendersWithoutWarnings)
{
    const Outcome outcome =
        runProgram("/usr/bin/groff", {"groff", "-man", "-ww", "-z", PT_SOURCE_DIR "/doc/pt.8"},
                   {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
}

// A command name split at a line end cannot be copied into a shell.
TEST(Install, ManualNeverBreaksACommandName)
{
    const std::regex broken("fp[A-Za-z]*-$");
    for (int width = 30; width <= 100; ++width) {
        const Outcome outcome = runProgram(
            "/usr/bin/groff",
            {"groff", "-man", "-Tascii", "-rLL=" + std::to_string(width) + "n", "-P-cbou",
             PT_SOURCE_DIR "/doc/pt.8"},
            {"PATH=/usr/bin:/bin"});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        std::istringstream lines(outcome.out);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(std::regex_search(line, broken)) << "at width " << width << ": " << line;
    }
}

std::string packageListing(const std::string &dir, const char *deb)
{
    const Outcome listing = runProgram("/usr/bin/dpkg-deb", {"dpkg-deb", "-c", dir + "/" + deb},
                                       {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    return listing.out;
}

std::string controlField(const std::string &dir, const char *deb, const char *field)
{
    const Outcome shown = runProgram(
        "/usr/bin/dpkg-deb", {"dpkg-deb", "-f", dir + "/" + deb, field}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return shown.out;
}

TEST(Install, DebianPackagesSplitToolAndStandIn)
{
    const std::string dir = makeTempDir();
    const Outcome built = runProgram(
        PT_CPACK, {PT_CPACK, "-G", "DEB", "-B", dir, "--config", PT_BUILD_DIR "/CPackConfig.cmake"},
        {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    const std::string tool = packageListing(dir, "pt_1.0_amd64.deb");
    EXPECT_NE(tool.find(" ./usr/sbin/pt\n"), std::string::npos) << tool;
    EXPECT_NE(tool.find(" ./usr/sbin/fpBTrace -> pt\n"), std::string::npos) << tool;
    EXPECT_NE(tool.find(" ./usr/share/man/man8/pt.8.gz\n"), std::string::npos) << tool;
    EXPECT_NE(tool.find(" ./usr/share/doc/pt/copyright\n"), std::string::npos) << tool;
    EXPECT_EQ(tool.find("libpt"), std::string::npos) << tool;
    EXPECT_EQ(controlField(dir, "pt_1.0_amd64.deb", "Recommends"), "pt-standin\n");

    // dpkg replaces a file no package owns, so the library's own path is never shipped.
    const std::string standIn = packageListing(dir, "pt-standin_1.0_amd64.deb");
    EXPECT_NE(standIn.find(" ./usr/" PT_STANDIN_PRIVATE_DIR "/libpt.so.1.0\n"), std::string::npos)
        << standIn;
    EXPECT_NE(standIn.find(" ./usr/share/doc/pt-standin/examples/pt.rules.yml\n"), std::string::npos)
        << standIn;
    EXPECT_EQ(standIn.find("malvo"), std::string::npos) << standIn;
    EXPECT_EQ(standIn.find("sbin"), std::string::npos) << standIn;

    // Each command link counts once, not as another copy of pt.
    std::smatch packaged;
    ASSERT_TRUE(std::regex_search(tool, packaged, std::regex(" ([0-9]+) \\S+ \\S+ \\./usr/sbin/pt\n")));
    const long ptKiB = std::stol(packaged[1]) / 1024;
    const long installedKiB = std::stol(controlField(dir, "pt_1.0_amd64.deb", "Installed-Size"));
    EXPECT_LT(installedKiB, ptKiB + 64) << "pt alone is " << ptKiB << " KiB";
    removeTree(dir);
}

}
