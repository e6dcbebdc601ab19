#include "measurements.h"

#include <cstdio>

#include "files.h"
#include "text.h"

namespace pt::perflib {
namespace {

constexpr const char *kOpenFile = "open";
constexpr const char *kRecordFile = "records";

void slotName(int slot, char *out, size_t size)
{
    if (slot == kSampleSlot)
        std::snprintf(out, size, "sample");
    else
        std::snprintf(out, size, "trace%d", slot);
}

// "<trace> <start mono ns> <start wall ns>"
bool parseOpen(std::string_view line, OpenTraces &traces)
{
    std::string_view f[3];
    std::uint64_t trace, mono, wall;
    if (!splitFields(line, f) || !parseDecimal(f[0], trace) || !parseDecimal(f[1], mono)
        || !parseDecimal(f[2], wall) || trace < 1 || trace > kLastTrace)
        return false;
    traces[trace] = {true, mono, wall};
    return true;
}

// "<name> <elapsed ns> <end wall ns>"
bool parseRecord(std::string_view line, Summaries &summaries)
{
    std::string_view f[3];
    std::uint64_t elapsed, wall;
    if (!splitFields(line, f) || !parseDecimal(f[1], elapsed) || !parseDecimal(f[2], wall))
        return false;
    const int slot = slotOf(f[0]);
    if (slot < 0)
        return false;
    Summary &s = summaries[slot];
    if (s.total + elapsed < s.total)
        return false;
    ++s.count;
    s.total += elapsed;
    if (elapsed < s.min)
        s.min = elapsed;
    if (elapsed > s.max)
        s.max = elapsed;
    return true;
}

}

int slotOf(std::string_view name)
{
    if (name == "sample")
        return kSampleSlot;
    std::uint64_t trace;
    if (name.size() < 6 || name.size() > 8 || !name.starts_with("trace")
        || name[5] == '0' || !parseDecimal({name.data() + 5, name.size() - 5}, trace)
        || trace < 1 || trace > kLastTrace)
        return -1;
    return static_cast<int>(trace);
}

int readOpen(int dirFd, OpenTraces &traces)
{
    traces = {};
    return readLines(dirFd, kOpenFile, [&](std::string_view line) { return parseOpen(line, traces); });
}

int writeOpen(int dirFd, const OpenTraces &traces)
{
    char buffer[kSlots * 64];
    Text text{buffer, sizeof buffer};
    for (int trace = 1; trace <= kLastTrace; ++trace)
        if (traces[trace].open)
            append(text, "%d %llu %llu\n", trace,
                   static_cast<unsigned long long>(traces[trace].startMono),
                   static_cast<unsigned long long>(traces[trace].startWall));
    if (text.full)
        return -1;
    return replaceFile(dirFd, kOpenFile, {text.data, text.used});
}

int removeOpen(int dirFd)
{
    return removeFile(dirFd, kOpenFile);
}

int appendRecord(int dirFd, int slot, std::uint64_t elapsedNs, std::uint64_t endWallNs)
{
    char name[16];
    slotName(slot, name, sizeof name);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %llu %llu\n", name,
                                static_cast<unsigned long long>(elapsedNs),
                                static_cast<unsigned long long>(endWallNs));
    return appendLine(dirFd, kRecordFile, {line, static_cast<size_t>(n)});
}

int removeRecords(int dirFd)
{
    return removeFile(dirFd, kRecordFile);
}

int summarize(int dirFd, Summaries &summaries)
{
    summaries = {};
    return readLines(dirFd, kRecordFile,
                     [&](std::string_view line) { return parseRecord(line, summaries); });
}

void printSummaries(const Summaries &summaries)
{
    bool any = false;
    for (const Summary &s : summaries)
        any = any || s.count > 0;
    if (!any) {
        std::puts("No measurements recorded.");
        return;
    }
    std::printf("%-10s %10s %14s %12s %12s %12s\n", "name", "count", "total_ms", "min_ms",
                "mean_ms", "max_ms");
    for (int slot = 0; slot < kSlots; ++slot) {
        const Summary &s = summaries[slot];
        if (s.count == 0)
            continue;
        char name[16], total[32], min[32], mean[32], max[32];
        slotName(slot, name, sizeof name);
        formatMs(total, sizeof total, s.total);
        formatMs(min, sizeof min, s.min);
        formatMs(mean, sizeof mean, s.total / s.count);
        formatMs(max, sizeof max, s.max);
        std::printf("%-10s %10llu %14s %12s %12s %12s\n", name,
                    static_cast<unsigned long long>(s.count), total, min, mean, max);
    }
}

}
