#include "show_symbols.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "demangle.h"
#include "output.h"
#include "base/block.h"
#include "base/report.h"
#include "base/text.h"
#include "state/reading.h"
#include "state/symbol_file.h"

namespace pt::perflib {
namespace {

// The table pads names to the widest up to this; a longer one runs on,
// so that one long name does not pad every row to its width.
constexpr size_t kPaddedNameMax = 64;

// The table shows the first four; JSON and CSV say too whether `name`
// is a demangled form or the name as the symbol table has it.
constexpr Column kSymbolColumns[] = {
    {"address", "address", false},
    {"size", "size", true},
    {"name", "name", false},
    {"mangled", "mangled", false},
    {"demangled", "demangled", true},
};
constexpr int kSymbolColumnCount = sizeof kSymbolColumns / sizeof kSymbolColumns[0];
constexpr int kTableColumnCount = 4;

// Symbols read and not yet shown, their names copied out of the
// reader's buffer, which moves on: they go to the demangler together.
struct Pending {
    std::uint64_t addresses[kBatchNames];
    std::uint64_t sizes[kBatchNames];
    std::string_view names[kBatchNames];
    size_t count = 0;
    size_t used = 0;
    char text[kBatchBytes];
};
static_assert(kNameMax <= kBatchBytes, "a name fits a batch of its own");

// Passes each symbol of the snapshot to `take` as its cells: address,
// size, the name as people read it and as the symbol table has it, and
// whether the two differ by demangling. Returns how many lines were
// damaged, or -1 after a message.
template <typename Take>
long eachSymbol(LineReader &reader, Demangler &demangler, Take take)
{
    Block block;
    if (allocate(block, sizeof(Pending), kProgram) != 0)
        return -1;
    Pending &pending = *new (block.data) Pending;
    const auto show = [&] {
        Demangled shown[kBatchNames];
        demangleAll(demangler, pending.names, pending.count, shown);
        for (size_t i = 0; i < pending.count; ++i) {
            char addressText[24], sizeText[24];
            std::snprintf(addressText, sizeof addressText, "0x%016llx",
                          static_cast<unsigned long long>(pending.addresses[i]));
            std::snprintf(sizeText, sizeof sizeText, "%llu",
                          static_cast<unsigned long long>(pending.sizes[i]));
            const std::string_view cells[kSymbolColumnCount] = {
                addressText, sizeText, shown[i].name, pending.names[i],
                shown[i].demangled ? "true" : "false"};
            take(cells);
        }
        pending.count = pending.used = 0;
    };
    long bad = 0;
    std::string_view line;
    Next got;
    while ((got = nextLine(reader, line)) == Next::Line) {
        std::string_view f[3];
        std::uint64_t address, size;
        if (!splitFields(line, f) || !parseHex(f[0], address) || !parseDecimal(f[1], size)
            || !plainName(f[2])) {
            ++bad;
            continue;
        }
        if (pending.count == kBatchNames || pending.used + f[2].size() > kBatchBytes)
            show();
        char *name = pending.text + pending.used;
        std::memcpy(name, f[2].data(), f[2].size());
        pending.names[pending.count] = {name, f[2].size()};
        pending.addresses[pending.count] = address;
        pending.sizes[pending.count] = size;
        ++pending.count;
        pending.used += f[2].size();
    }
    if (got == Next::Failed)
        return -1;
    show();
    return bad + static_cast<long>(reader.skipped);
}

}

Shown showSymbols(int dirFd)
{
    Format format;
    if (readFormat(format) != 0)
        return Shown::Failed;
    LineReader reader;
    const Found there = openLines(reader, dirFd, kSymbolFile);
    if (there == Found::Failed)
        return Shown::Failed;
    Demangler demangler;

    // The table's widths follow the data: a first pass over the same
    // snapshot finds them, so that nothing is held but one line.
    size_t widths[kSymbolColumnCount] = {};
    long count = 0;
    if (format == Format::table) {
        std::string_view titles[kTableColumnCount];
        for (int i = 0; i < kTableColumnCount; ++i)
            titles[i] = kSymbolColumns[i].title;
        widen(widths, titles, kTableColumnCount);
        if (there == Found::There
            && (eachSymbol(reader, demangler, [&](const std::string_view *cells) {
                    widen(widths, cells, kTableColumnCount);
                    ++count;
                }) < 0
                || rewindLines(reader) != 0))
            return Shown::Failed;
        if (widths[2] > kPaddedNameMax)
            widths[2] = kPaddedNameMax;
        if (count == 0) {
            std::puts("No symbols entered.");
        } else {
            printTableRow(stdout, kSymbolColumns, widths, titles, kTableColumnCount);
        }
    } else {
        printListStart(stdout, format, "symbols", kSymbolColumns, kSymbolColumnCount);
    }
    long shown = 0;
    const long bad = there == Found::Absent ? 0 : eachSymbol(reader, demangler, [&](const std::string_view *cells) {
        if (format == Format::table)
            printTableRow(stdout, kSymbolColumns, widths, cells, kTableColumnCount);
        else
            printListRow(stdout, format, kSymbolColumns, cells, kSymbolColumnCount, shown == 0);
        ++shown;
    });
    // Left open after a read error, as the perf log's show leaves it.
    if (bad < 0)
        return Shown::Failed;
    if (format != Format::table)
        printListEnd(stdout, format);
    warnSkipped(kSymbolFile, static_cast<size_t>(bad));
    return Shown::Whole;
}

}
