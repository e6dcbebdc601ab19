/*
 * Reads the section headers of an ELF file, picks the defined functions out of its dynamic symbol
 * table and writes them to the symbols file, one line each. The kept entries point into the string
 * table instead of holding copies of the names, so both blocks have to live until the lines are
 * formatted. The whole text is built in memory before the file is replaced, so a failure up to
 * then leaves the recorded symbols as they were.
 */
#include "enter_symbols.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include "base/block.h"
#include "base/fd.h"
#include "base/report.h"
#include "base/text.h"
#include "state/reading.h"
#include "state/replace.h"
#include "state/symbol_file.h"

namespace pt::perflib {
namespace {

struct Symbol {
    std::uint64_t address;
    std::uint64_t size;
    const char *name;   // in the string table
};

// Reads `size` bytes at `offset` of the program into new memory.
int readPart(int fd, const char *path, std::uint64_t offset, std::uint64_t size, Block &block)
{
    if (allocate(block, size, path) != 0)
        return -1;
    // Only a whole read counts. A file that ends early is reported as cut short, because errno is
    // meaningful only for a failed read.
    const Got got = readAt(fd, static_cast<char *>(block.data), size, static_cast<off_t>(offset));
    if (got != Got::Whole)
        return fail("cannot read %s: %s", path,
                    got == Got::Failed ? std::strerror(errno) : "cut short");
    return 0;
}

// The program's own functions, as its section headers place them: the
// defined functions of .dynsym, their names in its string table. Returns
// the count, or -1 after a message.
long readFunctions(const char *path, Block &functions, Block &strings, size_t &unfit)
{
    const Fd program{open(path, O_RDONLY | O_CLOEXEC)};
    if (program.fd < 0)
        return fail("cannot open %s: %s", path, std::strerror(errno));
    Block header;
    if (readPart(program.fd, path, 0, sizeof(ElfW(Ehdr)), header) != 0)
        return -1;
    const auto &elf = *static_cast<const ElfW(Ehdr) *>(header.data);
    // The entry size has to match because the section headers are indexed below as an array of
    // this struct.
    if (std::memcmp(elf.e_ident, ELFMAG, SELFMAG) != 0 || elf.e_shentsize != sizeof(ElfW(Shdr)))
        return fail("%s is not an ELF file of this machine's class", path);
    Block sections;
    if (readPart(program.fd, path, elf.e_shoff, std::uint64_t{elf.e_shnum} * sizeof(ElfW(Shdr)),
                 sections) != 0)
        return -1;
    const auto *section = static_cast<const ElfW(Shdr) *>(sections.data);
    const ElfW(Shdr) *dynsym = nullptr;
    // Requiring sh_link to be below e_shnum keeps the lookup of the string table's header in
    // bounds.
    for (size_t i = 0; i < elf.e_shnum && dynsym == nullptr; ++i)
        if (section[i].sh_type == SHT_DYNSYM && section[i].sh_link < elf.e_shnum)
            dynsym = &section[i];
    if (dynsym == nullptr)
        return 0;   // nothing exported
    const ElfW(Shdr) &names = section[dynsym->sh_link];
    // Rounds down to whole entries: with 24-byte symbols, 100 bytes give 4. The output block has
    // room for that many, so keeping every entry cannot overrun it.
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
    // Entry 0 is the reserved undefined symbol of every ELF symbol table.
    for (size_t i = 1; i < count; ++i) {
        const ElfW(Sym) &s = table[i];
        if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF)
            continue;
        // The order matters: the offset is checked first so that the subtraction cannot wrap, then
        // a terminator is found before anything reads the name as a string. In a 10-byte table,
        // offset 10 is refused and offset 9 passes only if its one byte is NUL.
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

// Orders aliases at one address by name, since qsort promises no order for equal elements.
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
    // Zeroed here because readFunctions returns without setting it when there is no dynamic symbol
    // table.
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

    // Per line, 16 hex digits, 20 decimal digits, two blanks and a newline make at most 39
    // characters, within the 48 allowed. Starting at 1 keeps the size above zero when no function
    // is found.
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
    // A line cut short would be damage, and the count a claim of more.
    if (text.full)
        return fail("%s: too much to write", kSymbolFile);
    if (replaceFile(dirFd, kSymbolFile, {text.data, text.used}) != 0)
        return -1;
    // Set only after the replacement succeeded, so a failed call leaves the caller's value alone.
    count = static_cast<size_t>(found);
    return 0;
}

}
