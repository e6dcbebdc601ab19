// Concurrent durable rounds: W writers, writer k running `fpBTrace k;
// fpETrace k` through the real executable, against a floor of two
// exec'd C programs linked as pt is, the second appending its record to
// one shared file with O_APPEND and fdatasync and no lock, and against
// a loop that only appends and syncs, without exec: the disk's own
// limit. The three run interleaved, on the file system of the scratch
// directory, which should be a real disk: on tmpfs a sync costs nothing.
//
//   throughput_bench [--seconds S] [--reps N] [--writers 1,16,64] [--dir D]
//
// It gives figures, not a verdict: rounds a second depend on the machine.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "child.h"
#include "credentials.h"

// Measures how many durable rounds several processes complete at once, and sets the figure against
// two cheaper ways of keeping the same kind of record. main builds a scratch tree and fills one
// Setup, then for each writer count calls phase for the three kinds in turn, as often as there are
// repetitions. phase forks the writers, each loops in writerRounds until a common deadline, and
// runOnce starts the programs that make up a round. Counts come back through a pipe, and -1
// carries a failure up to main, which then stops measuring but still removes the tree.
extern char **environ;

namespace {

using namespace pt::test;
using namespace pt::bench;
using Clock = std::chrono::steady_clock;

enum class Kind { Pt, Floor, Disk };

// Filled once in main before any fork. The writers build their envp from pointers into env, so its
// strings must stay unchanged while they run.
struct Setup {
    std::string bin, state, floorDir;
    std::vector<std::string> env;
};

// Runs `path` as `argv` in `dir`, output discarded; true on status 0.
bool runOnce(const std::string &path, const std::vector<std::string> &argv,
             const std::vector<char *> &envp, const char *dir)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The floor programs open relative names such as start3 and records, so they need this
    // directory; pt is given its own through PT_STATE_DIR and passes null.
    if (dir != nullptr)
        posix_spawn_file_actions_addchdir_np(&actions, dir);
    pid_t pid = -1;
    // Stays -1 if the spawn fails, so that counts as a failure just as a signal or a non-zero exit
    // does.
    int status = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), envp.data()) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status == 0;
}

// One writer's rounds until `deadline`; -1 when one failed.
long writerRounds(const Setup &setup, Kind kind, int trace, Clock::time_point deadline)
{
    const std::string value = std::to_string(trace);
    std::vector<char *> envp;
    for (const std::string &e : setup.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    // This list is the whole environment of the programs started; nothing is inherited from the
    // bench.
    envp.push_back(nullptr);
    const std::string records = setup.floorDir + "/disk_records";
    // Shaped like the line throughput_end writes, but with fixed figures, so no clock is read:
    // trace 3 appends 35 bytes each round.
    const std::string line = "trace" + value + " 1000000 1767052800000000000\n";
    long rounds = 0;
    // The deadline is checked only between rounds, so a round begun just before it is finished and
    // counted.
    while (Clock::now() < deadline) {
        bool ok;
        if (kind == Kind::Pt) {
            // The end command runs only if the begin command succeeded, since it needs the start
            // that one kept.
            ok = runOnce(setup.bin + "/fpBTrace", {"fpBTrace", value}, envp, nullptr)
                 && runOnce(setup.bin + "/fpETrace", {"fpETrace", value}, envp, nullptr);
        } else if (kind == Kind::Floor) {
            const char *dir = setup.floorDir.c_str();
            ok = runOnce(setup.bin + "/throughput_begin", {"throughput_begin", value}, envp, dir)
                 && runOnce(setup.bin + "/throughput_end", {"throughput_end", value}, envp, dir);
        } else {
            const int fd = open(records.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            ok = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())
                 && fdatasync(fd) == 0;
            if (fd >= 0)
                close(fd);
        }
        if (!ok)
            return -1;
        ++rounds;
    }
    return rounds;
}

// Rounds a second of `writers` writers at once for `seconds`; -1 on a failure.
double phase(const Setup &setup, Kind kind, int writers, double seconds)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    const auto start = Clock::now();
    // The cast is needed because the clock counts in whole ticks, while seconds may be a fraction.
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
    std::vector<pid_t> pids;
    std::fflush(nullptr);
    // Each writer has its own trace number, from 1 up, so no two share a start file.
    for (int k = 1; k <= writers; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[0]);
            const long rounds = writerRounds(setup, kind, k, deadline);
            // A long is far below PIPE_BUF, so counts from several writers arrive whole and never
            // mixed.
            _exit(write(ends[1], &rounds, sizeof rounds) == sizeof rounds ? 0 : 1);
        }
        pids.push_back(pid);
    }
    // The parent must drop its own write end, or the read loop below would never see the end of
    // the pipe.
    close(ends[1]);
    long total = 0;
    bool failed = false;
    for (long rounds; read(ends[0], &rounds, sizeof rounds) == sizeof rounds;) {
        failed = failed || rounds < 0;
        total += rounds;
    }
    close(ends[0]);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
    // Measured after the last writer is reaped, since final rounds overrun the deadline: 120
    // rounds in 3.02 s give 39.7 a second, not 40.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return failed ? -1 : static_cast<double>(total) / elapsed;
}

// atoi stops at the comma, so "1,16,64" gives 1, 16 and 64. Zero, negative or non-numeric entries
// become 1, a trailing comma adds nothing, and an empty text gives an empty list.
std::vector<int> parseList(const char *text)
{
    std::vector<int> list;
    for (const char *p = text; *p != '\0';) {
        list.push_back(std::max(1, std::atoi(p)));
        const char *comma = std::strchr(p, ',');
        if (comma == nullptr)
            break;
        p = comma + 1;
    }
    return list;
}

}

int main(int argc, char **argv)
{
    double seconds = 3;
    int reps = 3;
    std::vector<int> counts{1, 16, 64};
    std::string scratch = BENCH_SCRATCH;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(0.05, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--writers") == 0 && i + 1 < argc)
            counts = parseList(argv[++i]);
        else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            scratch = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--reps N] [--writers 1,16,64] [--dir D]\n",
                         argv[0]);
            return 2;
        }
    }
    skipUnlessRoot();

    char pattern[4096];
    std::snprintf(pattern, sizeof pattern, "%s/throughput.XXXXXX", scratch.c_str());
    // mkdtemp replaces the six X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern) == nullptr) {
        std::perror(pattern);
        return 2;
    }
    const std::string root = pattern;
    Setup setup{root + "/bin", root + "/state", root + "/floor", {}};
    for (const std::string &dir : {setup.bin, setup.state, setup.floorDir})
        mkdir(dir.c_str(), 0700);
    for (const char *command : {"fpBTrace", "fpETrace"})
        linkOrExit(PT_BINARY, setup.bin + "/" + command);
    linkOrExit(THROUGHPUT_BEGIN, setup.bin + "/throughput_begin");
    linkOrExit(THROUGHPUT_END, setup.bin + "/throughput_end");
    setup.env = {"LD_LIBRARY_PATH=" STANDIN_DIR, "PT_STATE_DIR=" + setup.state};
    struct statfs fs {};
    if (statfs(root.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC)
        std::fprintf(stderr, "%s: %s is on tmpfs, where a sync costs nothing\n", argv[0],
                     root.c_str());

    std::printf("Durable rounds a second, median of %d interleaved runs of %.1f s, in %s\n", reps,
                seconds, root.c_str());
    std::printf("%8s %14s %16s %10s %22s\n", "writers", "pt rounds/s", "floor rounds/s",
                "pt/floor", "append+fdatasync/s");
    int status = 0;
    for (int writers : counts) {
        std::vector<double> pt, floor, disk;
        for (int rep = 0; rep < reps; ++rep) {
            pt.push_back(phase(setup, Kind::Pt, writers, seconds));
            floor.push_back(phase(setup, Kind::Floor, writers, seconds));
            disk.push_back(phase(setup, Kind::Disk, writers, seconds));
        }
        // One failed run spoils the whole row: a median could hide a single -1 among good figures.
        if (*std::min_element(pt.begin(), pt.end()) < 0
            || *std::min_element(floor.begin(), floor.end()) < 0
            || *std::min_element(disk.begin(), disk.end()) < 0) {
            std::fprintf(stderr, "%s: a round failed with %d writers\n", argv[0], writers);
            status = 1;
            break;
        }
        std::printf("%8d %14.0f %16.0f %10.2f %22.0f\n", writers, median(pt), median(floor),
                    median(pt) / median(floor), median(disk));
        std::fflush(stdout);
    }
    removeTree(root);
    return status;
}
