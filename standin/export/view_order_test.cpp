// The Prometheus view never enters a measurement: everything fpETrace
// does for it comes after the measurement's end. Checked by order, not
// by time: the wrapped calls note the monotonic clock when the view is
// looked up and when pt.prom is renamed, and both must come at or after
// the end that was recorded. And pt.prom is synced in the order that
// keeps it whole through a power cut, noted by the same seams.
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child.h"
#include "credentials.h"
#include "perflib.h"
#include "prometheus.h"
#include "base/text.h"

extern "C" {
char *__real_secure_getenv(const char *name);
int __real_renameat(int oldDir, const char *oldName, int newDir, const char *newName);
int __real_fsync(int fd);
}

namespace {

// Live only in the child that runs the round: the earliest time the view
// was consulted, and the time pt.prom was put in place.
std::uint64_t viewLookedUp = UINT64_MAX;
std::uint64_t viewRenamed = 0;
// Syncs of files and renames, in their order, one a line.
std::string calls;

}

extern "C" {

char *__wrap_secure_getenv(const char *name)
{
    if (std::strcmp(name, "PT_TEXTFILE_DIR") == 0 && viewLookedUp == UINT64_MAX)
        viewLookedUp = pt::perflib::now(CLOCK_MONOTONIC);
    return __real_secure_getenv(name);
}

int __wrap_renameat(int oldDir, const char *oldName, int newDir, const char *newName)
{
    if (std::strcmp(newName, "pt.prom") == 0)
        viewRenamed = pt::perflib::now(CLOCK_MONOTONIC);
    calls += std::string("rename ") + oldName + " " + newName + "\n";
    return __real_renameat(oldDir, oldName, newDir, newName);
}

int __wrap_fsync(int fd)
{
    char path[PATH_MAX] = "";
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    calls += "sync " + std::string(path, n > 0 ? static_cast<size_t>(n) : 0) + "\n";
    return __real_fsync(fd);
}

}

namespace {

using namespace pt::test;

TEST(ViewOrder, ThePrometheusViewIsWrittenAfterTheEnd)
{
    const std::string dir = makeTempDir();
    const std::string state = dir + "/state";
    const std::string textfiles = dir + "/textfiles";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    const Outcome outcome = runInChild([&] {
        setenv("PT_STATE_DIR", state.c_str(), 1);
        setenv("PT_TEXTFILE_DIR", textfiles.c_str(), 1);
        if (fpBTrace(3) != 0)
            return 1;
        unsigned long long startMono = 0;
        if (std::sscanf(readFile(state + "/open").c_str(), "3 %llu ", &startMono) != 1)
            return 2;
        viewLookedUp = UINT64_MAX;
        viewRenamed = 0;
        if (fpETrace(3) != 0)
            return 3;
        unsigned long long elapsed = 0;
        if (std::sscanf(readFile(state + "/records").c_str(), "trace3 %llu ", &elapsed) != 1)
            return 4;
        const std::uint64_t end = startMono + elapsed;
        std::fprintf(stderr, "end %" PRIu64 ", looked up %" PRIu64 ", renamed %" PRIu64 "\n", end,
                     viewLookedUp, viewRenamed);
        if (viewRenamed == 0)
            return 5;   // the view was not written at all
        return end <= viewLookedUp && end <= viewRenamed ? 0 : 6;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    removeTree(dir);
}

// pt.prom's temporary is synced before it is renamed, and the textfile
// directory after, whether a record or a purge writes it: a power cut
// then leaves the old file or the new one, whole. A purge's view waits
// for no totals' lock, which a writer of the view elsewhere may hold,
// and shows what was recorded since.
TEST(ViewOrder, PtPromIsSyncedBeforeItsRenameAndItsDirectoryAfter)
{
    const std::string dir = makeTempDir();
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(dir.c_str(), resolved), nullptr);
    const std::string state = std::string(resolved) + "/state";
    const std::string textfiles = std::string(resolved) + "/textfiles";
    ASSERT_EQ(mkdir(textfiles.c_str(), 0755), 0);
    const std::string synced = "sync " + textfiles + "/.pt.prom.new\nrename .pt.prom.new pt.prom\n"
                               "sync " + textfiles + "\n";
    const struct {
        const char *what;
        const char *since;   // records appended after the purge
        const char *shown;   // a series pt.prom must show, or none
    } purges[] = {
        {"a purge", "", nullptr},
        {"a purge with a record since", "trace9 42 43\n",
         "pt_measurement_duration_seconds_count{measurement=\"trace9\"} 1\n"},
    };
    const Outcome outcome = runInChild([&] {
        alarm(20);   // a wait for the totals' lock ends the child
        setenv("PT_STATE_DIR", state.c_str(), 1);
        setenv("PT_TEXTFILE_DIR", textfiles.c_str(), 1);
        int failures = 0;
        calls.clear();
        if (fpSample(1) != 0)
            return 1;
        const size_t at = calls.find("sync " + textfiles);
        if (at == std::string::npos || calls.substr(at) != synced) {
            std::fprintf(stderr, "a record's view:\n%s", calls.c_str());
            ++failures;
        }
        const int stateFd = open(state.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (const auto &p : purges) {
            // The purge's removals, then a writer elsewhere at the new totals.
            unlink((state + "/totals").c_str());
            unlink((state + "/records").c_str());
            if (*p.since != '\0' && writeFile(state + "/records", p.since) != 0)
                return 2;
            const int held = open((state + "/totals").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (held < 0 || flock(held, LOCK_EX) != 0)
                return 3;
            calls.clear();
            const int written = pt::perflib::writePurgedView(stateFd);
            close(held);
            const std::string prom = readFile(textfiles + "/pt.prom");
            const bool shows = p.shown != nullptr ? prom.find(p.shown) != std::string::npos
                                                  : prom.find("_count{") == std::string::npos;
            if (written != 0 || calls != synced || !shows) {
                std::fprintf(stderr, "%s: %d\n%s%s", p.what, written, calls.c_str(), prom.c_str());
                ++failures;
            }
        }
        close(stateFd);
        return failures;
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    removeTree(dir);
}

}
