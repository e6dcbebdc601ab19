// Measurements: the open ones, replaced whole, and the finished records,
// only ever appended.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pt::perflib {

// Slot 0 is the sample program; slots 1 to 128 are trace values.
inline constexpr int kSampleSlot = 0;
inline constexpr int kLastTrace = 128;
inline constexpr int kSlots = kLastTrace + 1;

struct OpenTrace {
    bool open = false;
    std::uint64_t startMono = 0;   // CLOCK_MONOTONIC, for the elapsed time
    std::uint64_t startWall = 0;   // CLOCK_REALTIME, for display
};
using OpenTraces = std::array<OpenTrace, kSlots>;

// Reads the open traces; damaged lines are skipped with one warning.
int readOpen(int dirFd, OpenTraces &traces);
int writeOpen(int dirFd, const OpenTraces &traces);
int removeOpen(int dirFd);

// The slot a record's name stands for, or -1 for a name not ours.
int slotOf(std::string_view name);

int appendRecord(int dirFd, int slot, std::uint64_t elapsedNs, std::uint64_t endWallNs);
int removeRecords(int dirFd);

struct Summary {
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    std::uint64_t min = UINT64_MAX;
    std::uint64_t max = 0;
};
using Summaries = std::array<Summary, kSlots>;

// Folds every record into its slot's summary.
int summarize(int dirFd, Summaries &summaries);

// Prints the summaries, or one line saying there are none.
void printSummaries(const Summaries &summaries);

}
