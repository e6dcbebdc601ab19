// The installed layout, staged under DESTDIR, and the Debian package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "elf_info.h"
#include "expected.h"
#include "needs_root.h"
#include "scratch_root.h"

namespace {

using namespace pt::test;

// Gives "" when the path is missing or is no symbolic link, so a caller comparing with an expected
// target sees a mismatch instead of an error. A target longer than 256 bytes comes back cut to
// that length.
std::string linkTarget(const std::string &path)
{
    char target[256];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    // readlink writes no terminating null, so the string is built from the returned length.
    return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

// Gives the permission bits, setuid, setgid and sticky included, and follows links. A path that
// cannot be examined gives 0, which the tests below read as "not there"; an entry whose mode
// really is 0 would look the same.
unsigned mode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs cmake's install step on the finished build tree with `destdir` put before the installed
// paths. The options go after the build directory, as in {"--component", "tool"}; the child's
// environment holds just DESTDIR and PATH.
Outcome install(const std::string &destdir, const std::vector<std::string> &options = {})
{
    std::vector<std::string> argv{PT_CMAKE, "--install", PT_BUILD_DIR};
    argv.insert(argv.end(), options.begin(), options.end());
    return runProgram(PT_CMAKE, argv, {"DESTDIR=" + destdir, "PATH=/usr/bin:/bin"});
}

// Every file and link under `root`, sorted; directories left out.
std::vector<std::string> installedEntries(const std::string &root)
{
    // find does not follow links by default, so "! -type d" keeps a link even where it points to a
    // directory. Since `root` is the starting path, each entry begins with it, which is the form
    // manifest() builds too.
    const Outcome found = runProgram(
        "/usr/bin/find", {"find", root, "!", "-type", "d"}, {"PATH=/usr/bin:/bin"});
    std::vector<std::string> entries;
    std::istringstream lines(found.out);
    for (std::string line; std::getline(lines, line);)
        entries.push_back(line);
    // find lists in directory order, which can differ from run to run; sorting makes the list
    // comparable with manifest()'s.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The manifest's entries, which leave DESTDIR out, under `destdir`.
std::vector<std::string> manifest(const std::string &path, const std::string &destdir)
{
    std::vector<std::string> entries;
    std::istringstream lines(readFile(path));
    // With destdir /tmp/s the line /malvo/lib/libpt.so.1.0 becomes /tmp/s/malvo/lib/libpt.so.1.0.
    // The lines begin with a slash, so none is added here.
    for (std::string line; std::getline(lines, line);)
        entries.push_back(destdir + line);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Reads the tree at PT_STAGE, which has to be staged before this test runs; unlike the tests
// below, it neither fills nor removes its stage. The mode checks also prove that the files exist,
// since mode() gives 0 for a missing one.
TEST(Install, PutsCommandsManualAndStandInInPlace)
{
    const std::string stage = PT_STAGE;
    const std::string sbin = stage + PT_SBIN;
    const std::string man8 = stage + PT_MAN8;
    EXPECT_EQ(mode(sbin + "/pt"), 0755u);
    EXPECT_EQ(mode(man8 + "/pt.8.gz"), 0644u);
    // The targets are bare file names, resolved in the link's own directory, so the links hold
    // under the stage as well as in the final place. An absolute target would lead out of the
    // stage.
    for (const LibraryFunction &function : kLibraryFunctions) {
        const std::string command = function.name;
        EXPECT_EQ(linkTarget(sbin + "/" + command), "pt") << command;
        EXPECT_EQ(linkTarget(man8 + "/" + command + ".8.gz"), "pt.8.gz") << command;
    }
    EXPECT_EQ(mode(stage + "/malvo/lib"), 0755u);
    EXPECT_EQ(mode(stage + "/malvo/lib/libpt.so.1.0"), 0644u);
    EXPECT_EQ(readFile(stage + "/malvo/lib/libpt.so.1.0"), readFile(PT_STANDIN));
    // Lintian's overrides are for the package, not a plain install.
    EXPECT_EQ(mode(stage + PT_DATAROOT "/lintian"), 0u);
}

TEST(Install, NeverReplacesALibraryThatIsThere)
{
    const std::string stage = makeTempDir();
    ASSERT_EQ(mkdir((stage + "/malvo").c_str(), 0755), 0);
    // 0700 differs from the 0755 a fresh install gives this directory, so the mode check at the
    // end can tell an untouched directory from one that was set again.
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
    // `manifest` is the file cmake writes for these options: a full install writes
    // install_manifest.txt, and one limited to a component adds the component's name.
    struct Case {
        const char *what;
        std::vector<std::string> options;
        const char *manifest;
    };
    const Case cases[] = {
        {"everything", {}, PT_BUILD_DIR "/install_manifest.txt"},
        {"the tool alone", {"--component", "tool"}, PT_BUILD_DIR "/install_manifest_tool.txt"},
    };
    // The manifests lie in the build tree, not in the stage, and a later install with the same
    // options writes them anew. Each is therefore read right after its own install.
    for (const Case &c : cases) {
        const std::string stage = makeTempDir();
        const Outcome outcome = install(stage, c.options);
        ASSERT_EQ(outcome.status, 0) << c.what << outcome.err;
        const std::vector<std::string> entries = installedEntries(stage);
        // Both lists are sorted and compared whole, so a file missing from the manifest fails as
        // surely as a manifest line with no file, or one listed twice.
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
    // 0 here means that not even the parent directory was made.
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
        // Runs the install script by itself, with its variables set on the command line; cmake
        // wants each -D before the -P that uses it. The child starts in the stage, so a relative
        // option resolved against the working directory would land in lib/pt there, and the check
        // under usr/local/lib/pt would fail.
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

// The stand-in package's maintainer scripts, run as dpkg runs them (as
// root, umask 077 here), in a root of their own whose /malvo and /var are
// those under `top`. `before` runs there first. The script goes in as an
// open descriptor: a build tree under /var (a Jenkins workspace) is not
// in that root.
Outcome maintainerScript(const std::string &top, const char *script, const char *action,
                         const std::function<int()> &before = {})
{
    // The first descriptor after standard input, output and error; the shell reads the script
    // through /dev/fd/3.
    constexpr int kScript = 3;
    const std::string path = PT_BUILD_DIR "/standin-package/" + std::string(script);
    return runProgram("/bin/sh", {"sh", "/dev/fd/" + std::to_string(kScript), action},
                      {"PATH=/usr/bin:/bin"}, [&] {
                          // Must come before enterScratchRoot, after which the path may no longer
                          // lead to the script. The open descriptor stays usable across the change
                          // of root.
                          const int fd = open(path.c_str(), O_RDONLY);
                          // If open returns 5, it is copied to 3 and 5 is closed. If it returns 3
                          // already, both steps are skipped: closing it would take away the script
                          // itself.
                          if (fd < 0 || (fd != kScript && dup2(fd, kScript) != kScript))
                              return -1;
                          if (fd != kScript)
                              close(fd);
                          // Under this umask a plain mkdir would give 0700, so the 0755
                          // directories the tests expect show that the script sets the modes
                          // itself.
                          umask(077);
                          if (enterScratchRoot(top, {"malvo", "var"}) != 0)
                              return -1;
                          // Runs last, so the paths it uses, such as /malvo/lib, are those of the
                          // scratch root. A result other than 0 reports failure just as the steps
                          // above do.
                          return before ? before() : 0;
                      });
}

// What is under `top`/malvo, one line an entry, sorted: a directory with
// its mode, a link with its target, a file with its text.
std::string malvoLayout(const std::string &top)
{
    std::vector<std::string> entries;
    // Started in `top`, so the paths begin with "malvo" and the expected layouts need no temporary
    // directory name. Where there is no malvo, find prints nothing on standard output and the
    // layout is "", which is how the tests state that all of it was removed.
    const Outcome found = runProgram("/usr/bin/find", {"find", "malvo"}, {"PATH=/usr/bin:/bin"},
                                     [&] { return chdir(top.c_str()); });
    std::istringstream lines(found.out);
    for (std::string path; std::getline(lines, path);) {
        const std::string full = top + "/" + path;
        struct stat st;
        // lstat describes the link itself. The package's link points to a path that need not exist
        // outside the scratch root, and stat would fail on it and drop the entry.
        if (lstat(full.c_str(), &st) != 0)
            continue;
        // Four octal digits at most, as the mask leaves 07777, and the terminating null.
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", st.st_mode & 07777);
        entries.push_back(S_ISDIR(st.st_mode)   ? path + " " + octal
                          : S_ISLNK(st.st_mode) ? path + " -> " + linkTarget(full)
                                                : path + ": " + readFile(full));
    }
    // A space sorts before a slash, so "malvo 0755" comes before "malvo/lib 0755", and a directory
    // stands ahead of what it holds. Expected layouts must be written in this order.
    std::sort(entries.begin(), entries.end());
    std::string layout;
    // The newline is added here: a file holding "the real library" without one still ends its line
    // in the layout.
    for (const std::string &entry : entries)
        layout += entry + "\n";
    return layout;
}

// Binds /malvo/lib over itself, read-only.
int readOnlyLibraryDir()
{
    // Two calls are needed, because Linux ignores MS_RDONLY when a bind mount is first made; the
    // remount then sets it for this mount alone. Taking away write permission would not do, as the
    // scripts run as root, whom permission bits do not stop.
    if (mount("/malvo/lib", "/malvo/lib", "none", MS_BIND, nullptr) != 0)
        return -1;
    return mount("none", "/malvo/lib", "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
}

// One thing to create before postinst runs. The link is looked at first, then the mode: a
// non-empty `link` makes a symbolic link, otherwise mode 0 makes the library file and another mode
// a directory. List parents before their children, since they are made in order.
struct Prepared {
    std::string path;   // under top
    unsigned mode;      // a directory's; 0 for a library file
    std::string link;   // a link's target, instead
};

TEST(Install, StandInPackageMakesAndRemovesOnlyWhatIsItsOwn)
{
    PT_NEEDS_ROOT("the maintainer scripts run in a root of their own");
    const std::string own = "/usr/" PT_STANDIN_PRIVATE_DIR "/libpt.so.1.0";
    const std::string linked = "malvo/lib/libpt.so.1.0 -> " + own + "\n";
    struct Case {
        const char *what;
        std::vector<Prepared> before;
        bool readOnly;
        std::string installed;   // the layout after postinst
        std::string message;     // what postinst says; empty for nothing
        std::string removed;     // the layout after postrm remove and purge
    };
    // What was there before decides what removal leaves. With nothing there, the package made both
    // directories and both go, so `removed` is "". With the administrator's /malvo at 0711, it
    // made just /malvo/lib, so that goes and "malvo 0711" stays. Where both directories existed,
    // they stay and at most the package's link goes.
    const Case cases[] = {
        {"nothing there", {}, false, "malvo 0755\nmalvo/lib 0755\n" + linked, "", ""},
        {"/malvo of the administrator's", {{"malvo", 0711, ""}}, false,
         "malvo 0711\nmalvo/lib 0755\n" + linked, "", "malvo 0711\n"},
        {"an empty /malvo/lib of the administrator's", {{"malvo", 0755, ""}, {"malvo/lib", 0750, ""}},
         false, "malvo 0755\nmalvo/lib 0750\n" + linked, "", "malvo 0755\nmalvo/lib 0750\n"},
        {"the package's own link",
         {{"malvo", 0755, ""}, {"malvo/lib", 0755, ""}, {"malvo/lib/libpt.so.1.0", 0, own}}, false,
         "malvo 0755\nmalvo/lib 0755\n" + linked, "", "malvo 0755\nmalvo/lib 0755\n"},
        {"a real library",
         {{"malvo", 0755, ""}, {"malvo/lib", 0755, ""}, {"malvo/lib/libpt.so.1.0", 0, ""}}, false,
         "malvo 0755\nmalvo/lib 0755\nmalvo/lib/libpt.so.1.0: the real library\n",
         "pt-standin: /malvo/lib/libpt.so.1.0 is already there; the stand-in is not linked\n",
         "malvo 0755\nmalvo/lib 0755\nmalvo/lib/libpt.so.1.0: the real library\n"},
        {"a link to another library",
         {{"malvo", 0755, ""}, {"malvo/lib", 0755, ""}, {"malvo/lib/libpt.so.1.0", 0, "/opt/real/libpt.so.1.0"}},
         false, "malvo 0755\nmalvo/lib 0755\nmalvo/lib/libpt.so.1.0 -> /opt/real/libpt.so.1.0\n",
         "pt-standin: /malvo/lib/libpt.so.1.0 is already there; the stand-in is not linked\n",
         "malvo 0755\nmalvo/lib 0755\nmalvo/lib/libpt.so.1.0 -> /opt/real/libpt.so.1.0\n"},
        {"a read-only /malvo/lib", {{"malvo", 0755, ""}, {"malvo/lib", 0755, ""}}, true,
         "malvo 0755\nmalvo/lib 0755\n",
         "pt-standin: /malvo/lib cannot be written; the stand-in is not linked\n",
         "malvo 0755\nmalvo/lib 0755\n"},
    };
    for (const Case &c : cases) {
        const std::string top = makeTempDir();
        // Directories are made with mkdir and then chmod, because mkdir's mode is cut by the umask
        // of the test process; chmod gives exactly the mode in the table, such as 0711.
        for (const Prepared &p : c.before) {
            const std::string path = top + "/" + p.path;
            if (!p.link.empty())
                ASSERT_EQ(symlink(p.link.c_str(), path.c_str()), 0) << c.what;
            else if (p.mode == 0)
                ASSERT_EQ(writeFile(path, "the real library"), 0) << c.what;
            else
                ASSERT_TRUE(mkdir(path.c_str(), 0) == 0 && chmod(path.c_str(), p.mode) == 0) << c.what;
        }
        // An empty function means no extra step, which maintainerScript tests for. The same value
        // goes to the postrm runs below, so each script of the read-only case meets a read-only
        // /malvo/lib.
        const std::function<int()> before = c.readOnly ? readOnlyLibraryDir : std::function<int()>();

        const Outcome installed = maintainerScript(top, "postinst", "configure", before);
        EXPECT_EQ(installed.status, 0) << c.what << installed.err;
        EXPECT_EQ(installed.err, c.message) << c.what;
        EXPECT_EQ(malvoLayout(top), c.installed) << c.what;

        // dpkg --purge on an installed package runs both.
        for (const char *action : {"remove", "purge"}) {
            const Outcome removed = maintainerScript(top, "postrm", action, before);
            EXPECT_EQ(removed.status, 0) << c.what << action << removed.err;
            EXPECT_EQ(removed.err, "") << c.what << action;
            // The layout must be final after "remove" already; "purge" then has to succeed with
            // nothing left to take away under /malvo.
            EXPECT_EQ(malvoLayout(top), c.removed) << c.what << " after " << action;
        }
        EXPECT_EQ(mode(top + "/var/lib/pt-standin"), 0u) << c.what << ": purge leaves nothing noted";
        removeTree(top);
    }
}

// A directory the package made but someone else has put a file in stays,
// and is taken away at a later removal once it is empty again.
TEST(Install, StandInPackageKeepsADirectoryItMadeUntilItIsEmpty)
{
    PT_NEEDS_ROOT("the maintainer scripts run in a root of their own");
    const std::string top = makeTempDir();
    // Starts with no /malvo, so both directories are of the package's making.
    ASSERT_EQ(maintainerScript(top, "postinst", "configure").status, 0);
    ASSERT_EQ(writeFile(top + "/malvo/lib/notes", "mine"), 0);
    ASSERT_EQ(maintainerScript(top, "postrm", "remove").status, 0);
    // The link is gone, but the file keeps /malvo/lib from being empty, and that in turn keeps
    // /malvo.
    EXPECT_EQ(malvoLayout(top), "malvo 0755\nmalvo/lib 0755\nmalvo/lib/notes: mine\n");

    ASSERT_EQ(unlink((top + "/malvo/lib/notes").c_str()), 0);
    // This postinst finds both directories in place, as in the administrator's cases above, yet
    // the removal after it must take them away. That works only if the first run's note of having
    // made them outlives a "remove" without a "purge".
    ASSERT_EQ(maintainerScript(top, "postinst", "configure").status, 0);
    ASSERT_EQ(maintainerScript(top, "postrm", "remove").status, 0);
    EXPECT_EQ(malvoLayout(top), "");
    ASSERT_EQ(maintainerScript(top, "postrm", "purge").status, 0);
    // Purge is what clears the package's notes under /var/lib.
    EXPECT_EQ(mode(top + "/var/lib/pt-standin"), 0u);
    removeTree(top);
}

TEST(Install, ManualRendersWithoutWarnings)
{
    // -ww turns on all warnings and -z drops the formatted output. Warnings leave groff's exit
    // status at 0, so the empty standard error is the check that catches them.
    const Outcome outcome =
        runProgram("/usr/bin/groff", {"groff", "-man", "-ww", "-z", PT_SOURCE_DIR "/doc/pt.8"},
                   {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
}

// A command name split at a line end cannot be copied into a shell.
TEST(Install, ManualNeverBreaksACommandName)
{
    // Matches a line whose end is a hyphenated piece of a name, such as "fpShow-"; a hyphen
    // elsewhere in the line does not count.
    const std::regex broken("fp[A-Za-z]*-$");
    // Each width breaks the text at other places, so a name that is whole at 80 columns may be
    // split at 63. The -P options make the terminal driver write plain text, without the
    // overstriking or escapes that could sit inside a name and hide it from the pattern.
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

// Gives one line an entry: mode, owner, size, date, time and path, with " -> target" after a link.
// Callers search with the space before "./" and the newline after the name, so " ./usr/sbin/pt\n"
// matches neither a longer name nor a link to pt.
std::string packageListing(const std::string &dir, const char *deb)
{
    const Outcome listing = runProgram("/usr/bin/dpkg-deb", {"dpkg-deb", "-c", dir + "/" + deb},
                                       {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(listing.status, 0) << listing.err;
    return listing.out;
}

// Asked for a single field, dpkg-deb prints its value without the name, followed by a newline, so
// expected values end in "\n".
std::string controlField(const std::string &dir, const char *deb, const char *field)
{
    const Outcome shown = runProgram(
        "/usr/bin/dpkg-deb", {"dpkg-deb", "-f", dir + "/" + deb, field}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    return shown.out;
}

// Packs both packages into `dir` under `mask`.
Outcome pack(const std::string &dir, mode_t mask)
{
    // The umask is set in the hook, for cpack's process, so the packs under 022 and 077 can be
    // made by the same test.
    return runProgram(
        PT_CPACK, {PT_CPACK, "-G", "DEB", "-B", dir, "--config", PT_BUILD_DIR "/CPackConfig.cmake"},
        {"PATH=/usr/bin:/bin"}, [mask] {
            umask(mask);
            return 0;
        });
}

TEST(Install, DebianPackagesSplitToolStandInAndRules)
{
    const std::string dir = makeTempDir();
    const Outcome built = pack(dir, 022);
    ASSERT_EQ(built.status, 0) << built.out << built.err;

    const std::string tool = packageListing(dir, "pt_1.0_amd64.deb");
    EXPECT_NE(tool.find(" ./usr/sbin/pt\n"), std::string::npos) << tool;
    EXPECT_NE(tool.find(" ./usr/sbin/fpBTrace -> pt\n"), std::string::npos) << tool;
    EXPECT_NE(tool.find(" ./usr/share/man/man8/pt.8.gz\n"), std::string::npos) << tool;
    EXPECT_NE(tool.find(" ./usr/share/doc/pt/copyright\n"), std::string::npos) << tool;
    EXPECT_EQ(tool.find("libpt"), std::string::npos) << tool;
    EXPECT_NE(tool.find(" ./usr/share/lintian/overrides/pt\n"), std::string::npos) << tool;
    EXPECT_EQ(controlField(dir, "pt_1.0_amd64.deb", "Recommends"), "pt-standin\n");

    // dpkg replaces a file no package owns, so the library's own path is never shipped.
    const std::string standIn = packageListing(dir, "pt-standin_1.0_amd64.deb");
    EXPECT_NE(standIn.find(" ./usr/" PT_STANDIN_PRIVATE_DIR "/libpt.so.1.0\n"), std::string::npos)
        << standIn;
    EXPECT_EQ(standIn.find(".yml"), std::string::npos) << standIn;
    EXPECT_EQ(standIn.find("malvo"), std::string::npos) << standIn;
    EXPECT_EQ(standIn.find("sbin"), std::string::npos) << standIn;
    // The demangler it opens at run time.
    EXPECT_EQ(controlField(dir, "pt-standin_1.0_amd64.deb", "Recommends"), "libstdc++6\n");

    // The rules, for a Prometheus server that has no library and gets none.
    const char *const rulesDeb = "pt-prometheus_1.0_all.deb";
    const std::string rules = packageListing(dir, rulesDeb);
    for (const char *file : {"pt.rules.yml", "pt.rules_test.yml", "pt.shard.rules.yml",
                             "pt.global.rules.yml", "pt.sharded.rules_test.yml",
                             "prometheus.shard.yml", "prometheus.global.yml", "alertmanager.yml"})
        EXPECT_NE(rules.find(std::string(" ./usr/share/pt/prometheus/") + file + "\n"),
                  std::string::npos) << file << " in " << rules;
    EXPECT_NE(rules.find(" ./usr/share/doc/pt-prometheus/copyright\n"), std::string::npos) << rules;
    // Searches the whole listing, not just file names, so a new path with "lib" anywhere in it,
    // even in a directory, fails here.
    EXPECT_EQ(rules.find("lib"), std::string::npos) << rules;
    EXPECT_EQ(rules.find("malvo"), std::string::npos) << rules;
    EXPECT_EQ(controlField(dir, rulesDeb, "Architecture"), "all\n");
    // A lone newline is an empty value: the package must ask for no other, not even as a
    // recommendation.
    for (const char *field : {"Depends", "Pre-Depends", "Recommends"})
        EXPECT_EQ(controlField(dir, rulesDeb, field), "\n") << field;

    // Each command link counts once, not as another copy of pt.
    std::smatch packaged;
    // Captures the size in bytes, which stands before the date and time, the two \S+ fields.
    ASSERT_TRUE(std::regex_search(tool, packaged, std::regex(" ([0-9]+) \\S+ \\S+ \\./usr/sbin/pt\n")));
    const long ptKiB = std::stol(packaged[1]) / 1024;
    const long installedKiB = std::stol(controlField(dir, "pt_1.0_amd64.deb", "Installed-Size"));
    // Installed-Size is in KiB. For a pt of 300000 bytes, ptKiB is 292 and the limit 356; counting
    // even one link as a copy would give at least 584. The 64 KiB leave room for the manual, the
    // other small files and rounding.
    EXPECT_LT(installedKiB, ptKiB + 64) << "pt alone is " << ptKiB << " KiB";

    // A strict umask changes nothing: every directory stays open to all.
    const std::string strict = makeTempDir();
    const Outcome packed = pack(strict, 077);
    ASSERT_EQ(packed.status, 0) << packed.out << packed.err;
    for (const char *deb : {"pt_1.0_amd64.deb", "pt-standin_1.0_amd64.deb", "pt-prometheus_1.0_all.deb"}) {
        const std::string listing = packageListing(strict, deb);
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line[0] != 'd' || line.starts_with("drwxr-xr-x ")) << deb << ": " << line;
        // Compared inside EXPECT_TRUE so that a failure does not print two binary packages. Equal
        // bytes also require that two packs of the same build carry the same timestamps and order.
        EXPECT_TRUE(readFile(strict + "/" + deb) == readFile(dir + "/" + deb))
            << deb << " differs from the pack under umask 022";
    }
    removeTree(strict);
    removeTree(dir);
}

// As Debian builds them: the stack protector in every build type, and no
// .comment, which cpack takes out of what it packs.
TEST(Install, PackagedBinariesAreHardened)
{
    const std::string dir = makeTempDir();
    const Outcome built = pack(dir, 022);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
    struct Case {
        const char *deb;
        std::string binary;
    };
    const Case cases[] = {
        {"pt_1.0_amd64.deb", "/usr/sbin/pt"},
        {"pt-standin_1.0_amd64.deb", "/usr/" PT_STANDIN_PRIVATE_DIR "/libpt.so.1.0"},
    };
    for (const Case &c : cases) {
        // Unpacked inside `dir`, under the package's name with .root added, so the two trees stay
        // apart and one removeTree clears them.
        const std::string root = dir + "/" + c.deb + ".root";
        const Outcome unpacked = runProgram(
            "/usr/bin/dpkg-deb", {"dpkg-deb", "-x", dir + "/" + c.deb, root}, {"PATH=/usr/bin:/bin"});
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
        const std::string binary = root + c.binary;
        // -W keeps each section on one line, with its name between spaces as the searches below
        // expect.
        const Outcome sections =
            runProgram("/usr/bin/readelf", {"readelf", "-S", "-W", binary}, {"PATH=/usr/bin:/bin"});
        ASSERT_EQ(sections.status, 0) << sections.err;
        // Shows that the listing really holds section names; without it, an empty or differently
        // laid out listing would pass the .comment check.
        EXPECT_NE(sections.out.find(" .dynsym "), std::string::npos) << sections.out;
        EXPECT_EQ(sections.out.find(" .comment "), std::string::npos) << c.binary;
        DynamicInfo info;
        ASSERT_TRUE(readDynamic(binary, info)) << c.binary;
        // Code built with the stack protector calls this function when a guard value has changed.
        // It comes from the C library, so a protected binary lists it among its undefined symbols.
        EXPECT_NE(std::find(info.undefined.begin(), info.undefined.end(), "__stack_chk_fail"),
                  info.undefined.end()) << c.binary << " has no stack protector";
    }
    removeTree(dir);
}

}
