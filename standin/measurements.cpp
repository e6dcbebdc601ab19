/*
 * Turns open measurements and finished records into lines of text and back, and reads the running
 * boot's ID. Open traces live in a table indexed by trace value: readOpen fills it through
 * parseOpen, writeOpen stores it whole and appendOpen adds one line, both formatting with openLine
 * so that parseOpen can read either's output. A finished record is one line that appendRecord adds
 * and parseRecord decodes, with slotName and slotOf as inverses for the name. Files are reached
 * relative to the caller's directory descriptor, except the boot ID, which comes from /proc.
 */
#include "measurements.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "files.h"
#include "text.h"

namespace pt::perflib {
namespace {

constexpr const char *kOpenFile = "open";

constexpr const char *kBootIdFile = "/proc/sys/kernel/random/boot_id";

// The kernel's form: 8-4-4-4-12 lower-case hex digits.
bool bootIdShape(std::string_view text)
{
    if (text.size() != kBootIdLength)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The dashes sit after 8, 12, 16 and 20 digits, each earlier dash shifting the next by
        // one: 8, 13, 18, 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// "<trace> <start mono ns> <start wall ns> <boot ID>", or the older line
// without the boot ID.
bool parseOpen(std::string_view line, OpenTraces &traces)
{
    std::string_view f[4];
    const bool withBoot = splitFields(line, f);
    std::uint64_t trace, mono, wall;
    // Four fields are tried first, then three. The range is checked before `trace` indexes the
    // table, and 0 is refused because that slot is the sample program's.
    if ((withBoot ? !bootIdShape(f[3]) : !splitFields(line, std::span(f, 3)))
        || !parseDecimal(f[0], trace) || !parseDecimal(f[1], mono) || !parseDecimal(f[2], wall)
        || trace < 1 || trace > kLastTrace)
        return false;
    OpenTrace &open = traces[trace];
    // A later line for the same trace replaces the earlier one. The empty boot ID zeroes the text,
    // so the 36 bytes copied below stay terminated.
    open = {true, mono, wall, {}};
    if (withBoot)
        std::memcpy(open.boot.text, f[3].data(), f[3].size());
    return true;
}

}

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
    // In "trace5 1200 99" the spaces are at 6 and 11, so the elapsed time is the 4 characters
    // between. A line ending at its first space leaves 0 bytes to search and is refused.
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
    // One to three digits without a leading zero, so each slot has one spelling: "trace128" gives
    // 128, while "trace05" and "trace129" give -1.
    std::uint64_t trace;
    // memcmp, not starts_with: its bounds check needs the C++ runtime at -O0.
    if (name.size() < 6 || name.size() > 8 || std::memcmp(name.data(), "trace", 5) != 0
        || name[5] == '0' || !parseDecimal({name.data() + 5, name.size() - 5}, trace)
        || trace < 1 || trace > kLastTrace)
        return -1;
    return static_cast<int>(trace);
}

int readBootId(BootId &boot)
{
    // Room for the ID, its newline and one byte more, so that longer content reads as 38 bytes and
    // fails the length check.
    char text[kBootIdLength + 2];
    ssize_t n = -1;
    const int fd = open(kBootIdFile, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        n = read(fd, text, sizeof text);
        // close may overwrite errno, which the warning below needs from read.
        const int error = errno;
        close(fd);
        errno = error;
    }
    if (n < 0) {
        warn("cannot read %s: %s", kBootIdFile, std::strerror(errno));
        return -1;
    }
    if (n != static_cast<ssize_t>(kBootIdLength + 1) || text[kBootIdLength] != '\n'
        || !bootIdShape({text, kBootIdLength})) {
        warn("%s does not hold a boot ID", kBootIdFile);
        return -1;
    }
    std::memcpy(boot.text, text, kBootIdLength);
    boot.text[kBootIdLength] = '\0';
    return 0;
}

int readOpen(int dirFd, OpenTraces &traces)
{
    // parseOpen sets only the traces it finds, so entries left from before must go first.
    traces = {};
    return readLines(dirFd, kOpenFile, [&](std::string_view line) { return parseOpen(line, traces); });
}

namespace {

void openLine(Text &text, int trace, const OpenTrace &open)
{
    // Without a boot ID the space before it is left out too, giving the three-field line parseOpen
    // accepts.
    append(text, "%d %llu %llu%s%s\n", trace, static_cast<unsigned long long>(open.startMono),
           static_cast<unsigned long long>(open.startWall), open.boot.text[0] != '\0' ? " " : "",
           open.boot.text);
}

}

int writeOpen(int dirFd, const OpenTraces &traces)
{
    // The longest line takes 83 bytes: 3 digits, two numbers of 20, a 36-character ID, three
    // spaces and a newline.
    char buffer[kSlots * 96];
    Text text{buffer, sizeof buffer};
    for (int trace = 1; trace <= kLastTrace; ++trace)
        if (traces[trace].open)
            openLine(text, trace, traces[trace]);
    // Checked before replacing, so a table cut short never takes the stored one's place.
    if (text.full) {
        warn("%s: too much to write", kOpenFile);
        return -1;
    }
    return replaceFile(dirFd, kOpenFile, {text.data, text.used}, Sync::None);
}

int appendOpen(int dirFd, int trace, const OpenTrace &open)
{
    char buffer[96];
    Text text{buffer, sizeof buffer};
    openLine(text, trace, open);
    return appendLine(dirFd, kOpenFile, {text.data, text.used});
}

int removeOpen(int dirFd)
{
    return removeFile(dirFd, kOpenFile);
}

int appendRecord(int dirFd, const Record &record, Appended &appended)
{
    char name[16];
    slotName(record.slot, name, sizeof name);
    char line[96];
    // At most 51 bytes with "trace128" and two 20-digit numbers, so `n` is the length really
    // written.
    const int n = std::snprintf(line, sizeof line, "%s %llu %llu\n", name,
                                static_cast<unsigned long long>(record.elapsedNs),
                                static_cast<unsigned long long>(record.endWallNs));
    return appendDurable(dirFd, kRecordFile, {line, static_cast<size_t>(n)}, appended);
}

int removeRecords(int dirFd)
{
    return removeFile(dirFd, kRecordFile);
}

}
