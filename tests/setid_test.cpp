// A set-id start: the stand-in takes none of its settings from the
// environment, which the caller of a set-id program controls. Checked
// with a set-gid copy of pt in a private mount namespace, against a
// plain copy that must take each setting.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Strings = std::vector<std::string>;

// The copies look for the library here instead of /malvo/lib, which may
// not exist on the host: a path of the same length, on a tmpfs that only
// the namespace sees.
constexpr const char *kLibraryDir = "/dev/shm/l";
constexpr const char *kRealLibraryDir = "/malvo/lib";

// A copy of pt at `path` whose run path starts at kLibraryDir. Returns 0
// or -1.
int copyPt(const std::string &path)
{
    std::string binary = readFile(PT_BINARY);
    const size_t at = binary.find(std::string(kRealLibraryDir) + ":");
    if (binary.empty() || at == std::string::npos)
        return -1;
    binary.replace(at, std::strlen(kLibraryDir), kLibraryDir);
    return writeFile(path, binary) == 0 && chmod(path.c_str(), 0755) == 0 ? 0 : -1;
}

class SetId : public StandInFixture {};

TEST_F(SetId, SettingsFromTheEnvironmentAreIgnored)
{
    const std::string plain = dir_ + "/plain";
    const std::string setgid = dir_ + "/setgid";
    ASSERT_EQ(copyPt(plain), 0) << "the build's pt has no run path " << kRealLibraryDir;
    ASSERT_EQ(copyPt(setgid), 0);
    // chown drops a set-id bit, so the mode comes after it.
    ASSERT_EQ(chown(setgid.c_str(), 0, 1000), 0);
    ASSERT_EQ(chmod(setgid.c_str(), 02755), 0);

    const std::string elsewhere = dir_ + "/elsewhere";
    const std::string textfiles = dir_ + "/textfiles";
    const std::string defaultDir = "/var/lib/pt";
    // Each setting with a run that shows whether it was taken.
    const struct {
        std::string setting;
        Strings argv;
        std::function<bool(const Outcome &)> taken;
    } cases[] = {
        {"PT_STATE_DIR=" + elsewhere, {"fpBTrace", "3"},
         [&](const Outcome &) { return access((elsewhere + "/open").c_str(), F_OK) == 0; }},
        {"PT_FORMAT=json", {"fpShowLog"}, [](const Outcome &o) { return o.out.starts_with("{"); }},
        {"PT_TEXTFILE_DIR=" + textfiles, {"fpSample", "1"},
         [&](const Outcome &) { return access((textfiles + "/pt.prom").c_str(), F_OK) == 0; }},
        {"PT_BASELINE=none", {"fpShowPerformance"},
         [](const Outcome &o) { return contains(o.err, "PT_BASELINE"); }},
        // Another state directory, which a set-id start must not read.
        {"PT_BASELINE=" + dir_ + "/before", {"fpShowPerformance"},
         [](const Outcome &o) { return contains(o.err, "PT_BASELINE"); }},
        {"PT_LABELS=x=y", {"fpShowPerformance"},
         [](const Outcome &o) { return contains(o.err, "PT_LABELS"); }},
    };
    // In a child with its own mounts; it prints what went wrong.
    const Outcome checked = runInChild([&] {
        if (privateMounts() != 0 || mount("tmpfs", "/dev/shm", "tmpfs", 0, "mode=0755") != 0
            || mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") != 0
            || mkdir(kLibraryDir, 0755) != 0
            || writeFile(std::string(kLibraryDir) + "/libpt.so.1.0", readFile(PT_STANDIN)) != 0) {
            std::printf("no private mounts: %s\n", std::strerror(errno));
            return 1;
        }
        for (const auto &c : cases) {
            removeTree(elsewhere);
            removeTree(textfiles);
            removeTree(defaultDir);
            if (mkdir(textfiles.c_str(), 0755) != 0)
                return 1;
            // The plain copy is told where its state is, after the setting,
            // which is the first of its name.
            const std::string state = "PT_STATE_DIR=" + dir_ + "/state";
            const Outcome honoured = runProgram(plain, c.argv, {c.setting, state});
            if (honoured.status != 0 || !c.taken(honoured))
                std::printf("%s: not taken by a plain start: %s\n", c.setting.c_str(),
                            honoured.err.c_str());
            removeTree(elsewhere);
            removeTree(textfiles);
            if (mkdir(textfiles.c_str(), 0755) != 0)
                return 1;
            const Outcome ignored = runProgram(setgid, c.argv, {c.setting});
            if (ignored.status != 0 || ignored.err != "" || c.taken(ignored))
                std::printf("%s: taken by a set-gid start: status %d, err [%s], out [%s]\n",
                            c.setting.c_str(), ignored.status, ignored.err.c_str(),
                            ignored.out.c_str());
            if (access((defaultDir + "/perf.log").c_str(), F_OK) != 0)
                std::printf("%s: the set-gid start did not use %s\n", c.setting.c_str(),
                            defaultDir.c_str());
        }
        return 0;
    });
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "");
}

}
