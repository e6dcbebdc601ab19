#include "symbols.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <link.h>

#include "files.h"
#include "report.h"
#include "text.h"

namespace pt::perflib {
namespace {

constexpr const char *kSymbolFile = "symbols";
constexpr size_t kNameMax = 255;

struct Symbol {
    std::uint64_t address;
    std::uint64_t size;
    char name[kNameMax + 1];
};

// A growing array of symbols, released at scope exit.
struct Symbols {
    Symbol *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    Symbols() = default;
    Symbols(const Symbols &) = delete;
    Symbols &operator=(const Symbols &) = delete;
    ~Symbols() { std::free(items); }
};

bool add(Symbols &list, std::uint64_t address, std::uint64_t size, std::string_view name)
{
    if (list.count == list.capacity) {
        const size_t capacity = list.capacity ? 2 * list.capacity : 64;
        void *grown = std::realloc(list.items, capacity * sizeof(Symbol));
        if (grown == nullptr)
            return false;
        list.items = static_cast<Symbol *>(grown);
        list.capacity = capacity;
    }
    Symbol &symbol = list.items[list.count++];
    symbol.address = address;
    symbol.size = size;
    std::memcpy(symbol.name, name.data(), name.size());
    symbol.name[name.size()] = '\0';
    return true;
}

void sortByAddress(Symbols &list)
{
    std::qsort(list.items, list.count, sizeof(Symbol), [](const void *a, const void *b) {
        const auto x = static_cast<const Symbol *>(a)->address;
        const auto y = static_cast<const Symbol *>(b)->address;
        return x < y ? -1 : x > y ? 1 : 0;
    });
}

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

// The number of entries in the dynamic symbol table, from its hash table.
size_t symbolCount(const ElfW(Word) *gnuHash, const ElfW(Word) *sysvHash)
{
    if (sysvHash != nullptr)
        return sysvHash[1];
    if (gnuHash == nullptr)
        return 0;
    const ElfW(Word) buckets = gnuHash[0];
    const ElfW(Word) offset = gnuHash[1];
    const ElfW(Word) bloomWords = gnuHash[2];
    const ElfW(Word) *bucket = gnuHash + 4 + bloomWords * (sizeof(ElfW(Addr)) / 4);
    const ElfW(Word) *chain = bucket + buckets;
    ElfW(Word) last = 0;
    for (ElfW(Word) i = 0; i < buckets; ++i)
        if (bucket[i] > last)
            last = bucket[i];
    if (last < offset)
        return offset;
    while ((chain[last - offset] & 1) == 0)
        ++last;
    return last + 1;
}

// The loader has relocated these entries of the main program's table on
// most targets, but not on all.
template <typename T>
const T *dynamicPointer(ElfW(Addr) value, ElfW(Addr) base)
{
    return reinterpret_cast<const T *>(value < base ? value + base : value);
}

int collect(struct dl_phdr_info *info, size_t, void *data)
{
    auto &list = *static_cast<Symbols *>(data);
    const ElfW(Dyn) *dynamic = nullptr;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr
                                                          + info->dlpi_phdr[i].p_vaddr);
    if (dynamic == nullptr)
        return 1;

    const ElfW(Sym) *symtab = nullptr;
    const char *strtab = nullptr;
    const ElfW(Word) *gnuHash = nullptr;
    const ElfW(Word) *sysvHash = nullptr;
    for (const ElfW(Dyn) *d = dynamic; d->d_tag != DT_NULL; ++d) {
        const ElfW(Addr) base = info->dlpi_addr;
        if (d->d_tag == DT_SYMTAB)
            symtab = dynamicPointer<ElfW(Sym)>(d->d_un.d_ptr, base);
        else if (d->d_tag == DT_STRTAB)
            strtab = dynamicPointer<char>(d->d_un.d_ptr, base);
        else if (d->d_tag == DT_GNU_HASH)
            gnuHash = dynamicPointer<ElfW(Word)>(d->d_un.d_ptr, base);
        else if (d->d_tag == DT_HASH)
            sysvHash = dynamicPointer<ElfW(Word)>(d->d_un.d_ptr, base);
    }
    if (symtab == nullptr || strtab == nullptr)
        return 1;

    const size_t count = symbolCount(gnuHash, sysvHash);
    for (size_t i = 1; i < count; ++i) {
        const ElfW(Sym) &s = symtab[i];
        const std::string_view name = strtab + s.st_name;
        if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_shndx == SHN_UNDEF || !plainName(name))
            continue;
        if (!add(list, s.st_value, s.st_size, name))
            return -1;
    }
    return 1;   // the first object is the program itself; stop there
}

}

int enterSymbols(int dirFd)
{
    Symbols list;
    if (dl_iterate_phdr(collect, &list) < 0) {
        warn("out of memory reading the symbol table");
        return -1;
    }
    sortByAddress(list);

    const size_t size = list.count * (kNameMax + 48) + 1;
    char *buffer = static_cast<char *>(std::malloc(size));
    if (buffer == nullptr) {
        warn("out of memory recording symbols");
        return -1;
    }
    Text text{buffer, size};
    for (size_t i = 0; i < list.count; ++i)
        append(text, "%llx %llu %s\n", static_cast<unsigned long long>(list.items[i].address),
               static_cast<unsigned long long>(list.items[i].size), list.items[i].name);
    const int result = text.full ? -1 : replaceFile(dirFd, kSymbolFile, {text.data, text.used});
    std::free(buffer);
    if (result == 0)
        std::printf("%zu symbols entered.\n", list.count);
    return result;
}

int showSymbols(int dirFd)
{
    Symbols list;
    bool outOfMemory = false;
    const int result = readLines(dirFd, kSymbolFile, [&](std::string_view line) {
        std::string_view f[3];
        std::uint64_t address, size;
        if (!splitFields(line, f) || !parseHex(f[0], address) || !parseDecimal(f[1], size)
            || !plainName(f[2]))
            return false;
        outOfMemory = outOfMemory || !add(list, address, size, f[2]);
        return true;
    });
    if (result != 0)
        return -1;
    if (outOfMemory) {
        warn("out of memory reading symbols");
        return -1;
    }
    if (list.count == 0) {
        std::puts("No symbols entered.");
        return 0;
    }
    sortByAddress(list);
    std::printf("%-18s %8s  %s\n", "address", "size", "name");
    for (size_t i = 0; i < list.count; ++i)
        std::printf("0x%016llx %8llu  %s\n", static_cast<unsigned long long>(list.items[i].address),
                    static_cast<unsigned long long>(list.items[i].size), list.items[i].name);
    return 0;
}

int removeSymbols(int dirFd)
{
    return removeFile(dirFd, kSymbolFile);
}

}
