// A show runs in memory that does not grow with its file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "standin_fixture.h"

namespace {

using namespace pt::test;

constexpr long kBoundKiB = 64 * 1024;

class Memory : public StandInFixture {};

// The peak resident size of one run, in KiB: a process forked for just
// this runs it as its only child and reads its children's usage.
long peakKiB(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    std::fflush(nullptr);
    const pid_t parent = fork();
    if (parent == 0) {
        close(ends[0]);
        const int pid = startProgram(PT_BINARY, argv, env);
        int status = 0;
        struct rusage usage {};
        const bool ran = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)
                         && WEXITSTATUS(status) == 0 && getrusage(RUSAGE_CHILDREN, &usage) == 0;
        const long peak = ran ? usage.ru_maxrss : -1;
        _exit(write(ends[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
    }
    close(ends[1]);
    long peak = -1;
    if (parent < 0 || read(ends[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    close(ends[0]);
    waitpid(parent, nullptr, 0);
    return peak;
}

// `line` repeated to at least `bytes`, written in large pieces.
int writeRepeated(const std::string &path, const std::string &line, size_t bytes)
{
    std::string piece;
    while (piece.size() < (1u << 20))
        piece += line;
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return -1;
    bool written = true;
    for (size_t done = 0; done < bytes && written; done += piece.size())
        written = std::fwrite(piece.data(), 1, piece.size(), file) == piece.size();
    return std::fclose(file) == 0 && written ? 0 : -1;
}

// Records of all 129 names, each with durations from every power of two
// of nanoseconds: every page of every name's figures is in use, in each
// part of the file that the show reads at once.
std::string everyNameEverySize()
{
    std::string lines;
    char line[64];
    for (int power = 0; power < 64; ++power)
        for (int slot = 0; slot <= 128; ++slot) {
            const unsigned long long value = (std::uint64_t{1} << power) | (power * 37 + slot) % 128;
            if (slot == 0)
                std::snprintf(line, sizeof line, "sample %llu 1\n", value);
            else
                std::snprintf(line, sizeof line, "trace%d %llu 1\n", slot, value);
            lines += line;
        }
    return lines;
}

// Each file is larger than the bound, so a show that holds it fails.
// The mangled names are long and demangle to five times their size: a
// show that kept what it demangled would pass the bound, though their
// file is smaller (demangling each takes longer than reading a line).
TEST_F(Memory, AShowOfALargeFileStaysSmall)
{
    std::string mangled = "0 4 _Z1f9kkkkkkkkk";
    for (int i = 1; i < 300; ++i)
        mangled += "S_";
    const struct {
        const char *show;
        const char *file;
        std::string line;
        size_t bytes;
        const char *format;
    } cases[] = {
        {"fpShowSymbols", "symbols", "55d0c0ffee00 4096 some_function_name\n", 96u << 20, "table"},
        {"fpShowSymbols", "symbols", mangled + "\n", 16u << 20, "json"},
        {"fpShowPerformance", "records", "trace17 1234567 1798613509591420811\n", 96u << 20, "table"},
        // 128 MiB would make nine parts: their bound keeps the figures of
        // every name within the 64 MiB wherever there are the CPUs for them.
        {"fpShowPerformance", "records", everyNameEverySize(), 128u << 20, "table"},
        {"fpShowLog", "perf.log", "2026-01-01T00:00:00.000Z fpETrace 17 ended after 1.235 ms\n",
         96u << 20, "table"},
    };
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    for (const auto &c : cases) {
#ifdef PT_SANITIZED
        // AddressSanitizer keeps what is freed, up to 256 MiB, before it
        // reuses it: the demangler's child, freeing each name, reaches that.
        if (c.line.find(" _Z") != std::string::npos)
            continue;
#endif
        const std::string path = state_ + "/" + c.file;
        ASSERT_EQ(writeRepeated(path, c.line, c.bytes), 0) << c.file;
        std::vector<std::string> environment = env();
        environment.push_back(std::string("PT_FORMAT=") + c.format);
        const long peak = peakKiB({c.show}, environment);
        ASSERT_GT(peak, 0) << c.show << " did not run";
        EXPECT_LT(peak, kBoundKiB) << c.show << " over " << (c.bytes >> 20) << " MiB of "
                                   << c.line.substr(0, 30);
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

}
