/*
 * Loads a whole ELF file into memory and collects its dynamic entries and dynamic symbols by way
 * of the section headers. readDynamic walks the sections, `at` copies each structure out of the
 * image after a bounds check, and stringAt turns an offset into text from the string table the
 * section links to.
 */
#include "elf_info.h"

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>

namespace pt::test {
namespace {

template <typename T>
bool at(const std::string &image, size_t offset, T &value)
{
    // Testing the offset first keeps the unsigned subtraction from wrapping. A 64-byte section
    // header fits a 100-byte image at offset 36, not at 37.
    if (offset > image.size() || image.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, image.data() + offset, sizeof(T));
    return true;
}

std::string stringAt(const std::string &image, const Elf64_Shdr &table, size_t index)
{
    const size_t offset = table.sh_offset + index;
    if (index >= table.sh_size || offset >= image.size())
        return {};
    // The copy ends at the first NUL, at the latest the terminator std::string keeps after the
    // image.
    return std::string(image.c_str() + offset);
}

}

bool readDynamic(const std::string &path, DynamicInfo &info)
{
    std::ifstream file(path, std::ios::binary);
    // An unreadable file gives an empty image, which the header check below turns down.
    const std::string image{std::istreambuf_iterator<char>(file), {}};
    Elf64_Ehdr header;
    if (!at(image, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0
        || header.e_ident[EI_CLASS] != ELFCLASS64)
        return false;

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t i = 0; i < sections.size(); ++i)
        if (!at(image, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i]))
            return false;

    // Cleared only once every section header is read, so a false return leaves the caller's `info`
    // untouched.
    info = {};
    for (const Elf64_Shdr &section : sections) {
        if (section.sh_link >= sections.size())
            continue;
        const Elf64_Shdr &strings = sections[section.sh_link];
        if (section.sh_type == SHT_DYNAMIC) {
            Elf64_Dyn entry;
            for (size_t off = 0; off < section.sh_size; off += sizeof entry) {
                if (!at(image, section.sh_offset + off, entry) || entry.d_tag == DT_NULL)
                    break;
                const std::string text = stringAt(image, strings, entry.d_un.d_val);
                if (entry.d_tag == DT_NEEDED)
                    info.needed.push_back(text);
                else if (entry.d_tag == DT_RUNPATH)
                    info.runpath = text;
                else if (entry.d_tag == DT_RPATH)
                    info.rpath = text;
                else if (entry.d_tag == DT_SONAME)
                    info.soname = text;
            }
        } else if (section.sh_type == SHT_DYNSYM) {
            Elf64_Sym symbol;
            // Entry 0 of a symbol table is the reserved null symbol, so the walk starts at entry
            // 1.
            for (size_t off = sizeof symbol; off < section.sh_size; off += sizeof symbol) {
                if (!at(image, section.sh_offset + off, symbol))
                    break;
                const std::string name = stringAt(image, strings, symbol.st_name);
                if (symbol.st_shndx == SHN_UNDEF) {
                    info.undefined.push_back(name);
                    continue;
                }
                info.exported.push_back(name);
                if (ELF64_ST_TYPE(symbol.st_info) == STT_FUNC)
                    info.defined.push_back(name);
            }
        }
    }
    return true;
}

}
