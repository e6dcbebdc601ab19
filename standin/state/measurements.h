// Finished measurements: the slots they are kept in, and the records
// file, a line a measurement, appended to.
#pragma once

#include <cstdint>
#include <string_view>

#include "append.h"

namespace pt::perflib {

// Slot 0 is the sample program; slots 1 to 128 are trace values.
inline constexpr int kSampleSlot = 0;
inline constexpr int kLastTrace = 128;
inline constexpr int kSlots = kLastTrace + 1;

// The slot a record's name stands for, or -1 for a name not ours.
[[nodiscard]] int slotOf(std::string_view name);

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
[[nodiscard]] bool parseRecord(std::string_view line, Record &record);

// Appends a record, unsynced, kept in `appended` for syncRecord. Returns
// 0, or -1 after a message.
[[nodiscard]] int appendRecord(int dirFd, const Record &record, Appended &appended);

// Makes an appended record durable; run it after the lock is released.
// On a failure the message says the record may or may not remain.
// Returns 0, or -1 after a message.
[[nodiscard]] int syncRecord(int dirFd, Appended &appended);

// Removes the records. Returns 0, or -1 after a message.
[[nodiscard]] int removeRecords(int dirFd);

}
