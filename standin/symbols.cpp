#include "symbols.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <new>
#include <unistd.h>

#include "demangle.h"
#include "fd.h"
#include "output.h"
#include "reading.h"
#include "replace.h"
#include "report.h"
#include "text.h"

namespace pt::perflib {
namespace {

constexpr const char *kSymbolFile = "symbols";
constexpr const char *kProgram = "/proc/self/exe";
// Within a line the reader takes whole (64 KiB), with its two numbers.
constexpr size_t kNameMax = 32 * 1024;

// The table pads names to the widest up to this; a longer one runs on,
// so that one long name does not pad every row to its width.
constexpr size_t kPaddedNameMax = 64;

// Memory from malloc, released at scope exit.
struct Block {
    void *data = nullptr;
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { std::free(data); }
};

struct Symbol {
    std::uint64_t address;
    std::uint64_t size;
    const char *name;   // in the string table
};

// Names go into a line of text, so only printable non-blank ASCII.
bool plainName(std::string_view name)
{
    if (name.empty() || name.size() > kNameMax)
        return false;
    for (char c : name)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

int allocate(Block &block, std::uint64_t size, const char *path)
{
    block.data = std::malloc(size > 0 ? size : 1);
    if (block.data == nullptr) {
        warn("out of memory reading %s", path);
        return -1;
    }
    return 0;
}

// Reads `size` bytes at `offset` of the program into new memory.
int readPart(int fd, const char *path, std::uint64_t offset, std::uint64_t size, Block &block)
{
    if (allocate(block, size, path) != 0)
        return -1;
    const Got got = readAt(fd, static_cast<char *>(block.data), size, static_cast<off_t>(offset));
    if (got != Got::Whole) {
        warn("cannot read %s: %s", path, got == Got::Failed ? std::strerror(errno) : "cut short");
        return -1;
    }
    return 0;
}

// The program's own functions, as its section headers place them: the
// defined functions of .dynsym, their names in its string table. Returns
// the count, or -1 after a message.
long readFunctions(const char *path, Block &functions, Block &strings, size_t &unfit)
{
    Fd program;
    program.fd = open(path, O_RDONLY | O_CLOEXEC);
    if (program.fd < 0) {
        warn("cannot open %s: %s", path, std::strerror(errno));
        return -1;
    }
    Block header;
    if (readPart(program.fd, path, 0, sizeof(ElfW(Ehdr)), header) != 0)
        return -1;
    const auto &elf = *static_cast<const ElfW(Ehdr) *>(header.data);
    if (std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_shentsize != sizeof(ElfW(Shdr))) {
        warn("%s is not an ELF file of this machine's class", path);
        return -1;
    }
    Block sections;
    if (readPart(program.fd, path, elf.e_shoff, std::uint64_t{elf.e_shnum} * sizeof(ElfW(Shdr)),
                 sections) != 0)
        return -1;
    const auto *section = static_cast<const ElfW(Shdr) *>(sections.data);
    const ElfW(Shdr) *dynsym = nullptr;
    for (size_t i = 0; i < elf.e_shnum && dynsym == nullptr; ++i)
        if (section[i].sh_type == SHT_DYNSYM && section[i].sh_link < elf.e_shnum)
            dynsym = &section[i];
    if (dynsym == nullptr)
        return 0;   // nothing exported
    const ElfW(Shdr) &names = section[dynsym->sh_link];
    const size_t count = dynsym->sh_size / sizeof(ElfW(Sym));
    Block symbols;
    if (readPart(program.fd, path, dynsym->sh_offset, dynsym->sh_size, symbols) != 0
        || readPart(program.fd, path, names.sh_offset, names.sh_size, strings) != 0
        || allocate(functions, count * sizeof(Symbol), path) != 0)
        return -1;

    const auto *table = static_cast<const ElfW(Sym) *>(symbols.data);
    auto *kept = static_cast<Symbol *>(functions.data);
    const char *text = static_cast<const char *>(strings.data);
    long found = 0;
    unfit = 0;
    for (size_t i = 1; i < count; ++i) {
        const ElfW(Sym) &s = table[i];
        if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF)
            continue;
        if (s.st_name >= names.sh_size
            || std::memchr(text + s.st_name, '\0', names.sh_size - s.st_name) == nullptr
            || !plainName(text + s.st_name)) {
            ++unfit;
            continue;
        }
        kept[found++] = {s.st_value, s.st_size, text + s.st_name};
    }
    return found;
}

int byAddress(const void *a, const void *b)
{
    const auto &x = *static_cast<const Symbol *>(a);
    const auto &y = *static_cast<const Symbol *>(b);
    if (x.address != y.address)
        return x.address < y.address ? -1 : 1;
    return std::strcmp(x.name, y.name);
}

}

int enterSymbols(int dirFd, size_t &count)
{
    return enterSymbolsOf(dirFd, kProgram, count);
}

int enterSymbolsOf(int dirFd, const char *program, size_t &count)
{
    Block symbols, strings;
    size_t unfit = 0;
    const long found = readFunctions(program, symbols, strings, unfit);
    if (found < 0)
        return -1;
    if (unfit > 0)
        warn("left out %zu exported function%s whose name is not plain text of at most %zu bytes",
             unfit, unfit == 1 ? "" : "s", kNameMax);
    auto *list = static_cast<Symbol *>(symbols.data);
    // Written sorted, so that a show can stream the file.
    std::qsort(list, static_cast<size_t>(found), sizeof(Symbol), byAddress);

    size_t size = 1;
    for (long i = 0; i < found; ++i)
        size += std::strlen(list[i].name) + 48;   // two numbers, two blanks, a newline
    Block buffer;
    if (allocate(buffer, size, program) != 0)
        return -1;
    Text text{static_cast<char *>(buffer.data), size};
    for (long i = 0; i < found; ++i)
        append(text, "%llx %llu %s\n", static_cast<unsigned long long>(list[i].address),
               static_cast<unsigned long long>(list[i].size), list[i].name);
    if (replaceFile(dirFd, kSymbolFile, {text.data, text.used}) != 0)
        return -1;
    count = static_cast<size_t>(found);
    return 0;
}

namespace {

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

int showSymbols(int dirFd)
{
    Format format;
    if (readFormat(format) != 0)
        return -1;
    LineReader reader;
    const Found there = openLines(reader, dirFd, kSymbolFile);
    if (there == Found::Failed)
        return -1;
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
            return -1;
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
        return -1;
    if (format != Format::table)
        printListEnd(stdout, format);
    warnSkipped(kSymbolFile, static_cast<size_t>(bad));
    return 0;
}

int removeSymbols(int dirFd)
{
    return removeFile(dirFd, kSymbolFile);
}

}
