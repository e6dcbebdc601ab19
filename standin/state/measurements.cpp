#include "measurements.h"

#include <cstdio>
#include <cstring>

#include "replace.h"
#include "base/text.h"

namespace pt::perflib {

void slotName(int slot, char *out, size_t size)
{
    if (slot == kSampleSlot)
        std::snprintf(out, size, "sample");
    else
        std::snprintf(out, size, "trace%d", slot);
}

// "<name> <elapsed ns> <end wall ns>". A show parses every record, so
// the two spaces are found with memchr rather than by splitFields; the
// checks of each field refuse all that splitFields would: an empty
// field, a third field, a stray blank or control character.
bool parseRecord(std::string_view line, Record &record)
{
    const char *const start = line.data();
    const char *const end = start + line.size();
    const auto *first = static_cast<const char *>(std::memchr(start, ' ', line.size()));
    if (first == nullptr)
        return false;
    const auto *second = static_cast<const char *>(
        std::memchr(first + 1, ' ', static_cast<size_t>(end - first - 1)));
    if (second == nullptr
        || !parseDecimal({first + 1, static_cast<size_t>(second - first - 1)}, record.elapsedNs)
        || !parseDecimal({second + 1, static_cast<size_t>(end - second - 1)}, record.endWallNs))
        return false;
    record.slot = slotOf({start, static_cast<size_t>(first - start)});
    return record.slot >= 0;
}

int slotOf(std::string_view name)
{
    if (name == "sample")
        return kSampleSlot;
    std::uint64_t trace;
    // memcmp, not starts_with: its bounds check needs the C++ runtime at -O0.
    if (name.size() < 6 || name.size() > 8 || std::memcmp(name.data(), "trace", 5) != 0
        || name[5] == '0' || !parseDecimal({name.data() + 5, name.size() - 5}, trace)
        || trace < 1 || trace > kLastTrace)
        return -1;
    return static_cast<int>(trace);
}

int appendRecord(int dirFd, const Record &record, Appended &appended)
{
    char name[16];
    slotName(record.slot, name, sizeof name);
    char line[96];
    const int n = std::snprintf(line, sizeof line, "%s %llu %llu\n", name,
                                static_cast<unsigned long long>(record.elapsedNs),
                                static_cast<unsigned long long>(record.endWallNs));
    return appendKept(dirFd, kRecordFile, {line, static_cast<size_t>(n)}, appended);
}

int syncRecord(int dirFd, Appended &appended)
{
    return syncAppended(dirFd, appended, "the record may or may not remain");
}

int removeRecords(int dirFd)
{
    return removeFile(dirFd, kRecordFile);
}

}
