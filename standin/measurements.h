// Measurements: the open ones, replaced whole, and the finished records,
// only ever appended.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "files.h"

namespace pt::perflib {

// Slot 0 is the sample program; slots 1 to 128 are trace values.
inline constexpr int kSampleSlot = 0;
inline constexpr int kLastTrace = 128;
inline constexpr int kSlots = kLastTrace + 1;

// The kernel's boot ID, as text; empty when unknown. The monotonic clock
// counts from boot, so a start means something only in its own boot.
inline constexpr size_t kBootIdLength = 36;
struct BootId {
    char text[kBootIdLength + 1] = "";
};

// Reads the running boot's ID. Returns 0, or -1 after a message.
int readBootId(BootId &boot);

struct OpenTrace {
    bool open = false;
    std::uint64_t startMono = 0;   // CLOCK_MONOTONIC, for the elapsed time
    std::uint64_t startWall = 0;   // CLOCK_REALTIME, for display
    BootId boot;                   // the boot it was begun in
};
using OpenTraces = std::array<OpenTrace, kSlots>;

// Reads the open traces; damaged lines are skipped with one warning.
// Lines written before boot IDs were kept read as from an unknown boot.
int readOpen(int dirFd, OpenTraces &traces);

// Replaces the open traces, unsynced: an open measurement cannot outlive
// the boot it began in, so a power cut loses nothing by losing the file.
int writeOpen(int dirFd, const OpenTraces &traces);

// Adds one measurement, not open before, to the table: an append costs
// far less than a replace, which on ext4 writes the new file back at once.
int appendOpen(int dirFd, int trace, const OpenTrace &open);
int removeOpen(int dirFd);

// The slot a record's name stands for, or -1 for a name not ours.
int slotOf(std::string_view name);

// The name of a slot: "sample" or "trace<n>".
void slotName(int slot, char *out, size_t size);

inline constexpr const char *kRecordFile = "records";

// A finished measurement, a line "<name> <elapsed ns> <end wall ns>" of
// the records file.
struct Record {
    int slot = -1;
    std::uint64_t elapsedNs = 0;
    std::uint64_t endWallNs = 0;
};

// False for a line that is not exactly a record of ours.
bool parseRecord(std::string_view line, Record &record);

// Passes each record to `take`, a snapshot of the file as it was when
// opened; what `take` refuses counts as damaged. Returns 0 or -1, as
// readLines does.
template <typename Take>
[[nodiscard]] int readRecords(int dirFd, Take take)
{
    return readLines(dirFd, kRecordFile, [&](std::string_view line) {
        Record record;
        return parseRecord(line, record) && take(record);
    });
}

// Appends a record and syncs it; `appended` can take it back.
int appendRecord(int dirFd, const Record &record, Appended &appended);
int removeRecords(int dirFd);

}
