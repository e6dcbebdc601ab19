#include "enter_symbols.h"
#include "show/show_symbols.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "needs_root.h"

namespace {

using namespace pt::perflib;
using namespace pt::test;

// A function's st_name: its own name's place in the string table, the
// table's end, or a number given.
constexpr std::uint32_t kItsOwn = UINT32_MAX;
constexpr std::uint32_t kTableEnd = UINT32_MAX - 1;

struct Function {
    std::string name;
    std::uint32_t at = kItsOwn;
    std::uint64_t address = 0x10;
    std::uint64_t size = 4;
};

// An ELF file of three sections: none, .dynsym and its string table,
// each function defined in section 1. With `unterminated`, the table
// ends before the last name's terminating null.
std::string craftedElf(const std::vector<Function> &functions, bool unterminated = false)
{
    std::string strings(1, '\0');
    std::vector<Elf64_Sym> symbols(1);
    for (const Function &f : functions) {
        Elf64_Sym s{};
        s.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
        s.st_shndx = 1;
        s.st_value = f.address;
        s.st_size = f.size;
        s.st_name = f.at;
        if (f.at == kItsOwn) {
            s.st_name = static_cast<std::uint32_t>(strings.size());
            strings += f.name + '\0';
        }
        symbols.push_back(s);
    }
    if (unterminated)
        strings.pop_back();
    for (Elf64_Sym &s : symbols)
        if (s.st_name == kTableEnd)
            s.st_name = static_cast<std::uint32_t>(strings.size());

    const size_t symbolsAt = sizeof(Elf64_Ehdr);
    const size_t symbolsSize = symbols.size() * sizeof(Elf64_Sym);
    const size_t stringsAt = symbolsAt + symbolsSize;
    const size_t sectionsAt = stringsAt + strings.size();
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    header.e_shoff = sectionsAt;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    Elf64_Shdr sections[3]{};
    sections[1].sh_type = SHT_DYNSYM;
    sections[1].sh_link = 2;
    sections[1].sh_offset = symbolsAt;
    sections[1].sh_size = symbolsSize;
    sections[1].sh_entsize = sizeof(Elf64_Sym);
    sections[2].sh_type = SHT_STRTAB;
    sections[2].sh_offset = stringsAt;
    sections[2].sh_size = strings.size();

    std::string file(reinterpret_cast<const char *>(&header), sizeof header);
    file.append(reinterpret_cast<const char *>(symbols.data()), symbolsSize);
    file += strings;
    file.append(reinterpret_cast<const char *>(sections), sizeof sections);
    return file;
}

class SymbolFile : public ::testing::Test {
protected:
    void SetUp() override { dir_ = makeTempDir(); }
    void TearDown() override { removeTree(dir_); }

    // `body` in a child, with the state directory open.
    Outcome inState(const std::function<int(int dirFd)> &body) const
    {
        return runInChild([&] {
            const int dirFd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return dirFd < 0 ? 125 : body(dirFd);
        });
    }

    // Symbols entered from `elf`: the count printed, 0 for success.
    Outcome enter(const std::string &elf) const
    {
        return inState([&](int dirFd) {
            size_t count = 0;
            const int result = enterSymbolsOf(dirFd, elf.c_str(), count);
            std::printf("%zu", count);
            return result == 0 ? 0 : 1;
        });
    }

    Outcome show(const char *format) const
    {
        return inState([format](int dirFd) {
            setenv("PT_FORMAT", format, 1);
            return showSymbols(dirFd) == Shown::Whole ? 0 : 1;
        });
    }

    std::string dir_;
};

// Only functions whose names lie whole within the string table, as
// printable non-blank ASCII of at most 32 KiB, are entered; the rest are
// counted in one warning.
TEST_F(SymbolFile, EnteredAreOnlyPlainNamesWithinTheStringTable)
{
    const std::string warned = " whose name is not plain text of at most 32768 bytes\n";
    const std::string one = "libpt: left out 1 exported function" + warned;
    const std::string two = "libpt: left out 2 exported functions" + warned;
    const Function alpha{"alpha", kItsOwn, 0x20};
    const struct {
        const char *what;
        std::vector<Function> functions;
        bool unterminated;
        std::string entered, err;
    } cases[] = {
        {"plain names, sorted by address",
         {alpha, {"_Z1fv", kItsOwn, 0xffffffffffffffff}, {"main", kItsOwn, 0x10}}, false,
         "10 4 main\n20 4 alpha\nffffffffffffffff 4 _Z1fv\n", ""},
        {"a name far past the string table", {alpha, {"", 0xfffffff0}}, false, "20 4 alpha\n", one},
        {"a name at the string table's end", {alpha, {"", kTableEnd}}, false, "20 4 alpha\n", one},
        {"a name the table cuts short", {alpha, {"omega"}}, true, "20 4 alpha\n", one},
        {"two left out", {alpha, {"", 0xfffffff0}, {"two words"}}, false, "20 4 alpha\n", two},
        {"a name of 40 KiB", {alpha, {std::string(40 * 1024, 'k')}}, false, "20 4 alpha\n", one},
        {"a name of 32 KiB", {{std::string(32 * 1024, 'k')}}, false,
         "10 4 " + std::string(32 * 1024, 'k') + "\n", ""},
        {"unit separator and DEL", {alpha, {"unit\x1fseparator"}, {"del\x7f"}}, false,
         "20 4 alpha\n", two},
    };
    for (const auto &c : cases) {
        const std::string elf = dir_ + "/crafted";
        ASSERT_EQ(writeFile(elf, craftedElf(c.functions, c.unterminated)), 0);
        const Outcome entered = enter(elf);
        EXPECT_EQ(entered.status, 0) << c.what;
        EXPECT_EQ(entered.err, c.err) << c.what;
        EXPECT_EQ(entered.out, std::to_string(std::count(c.entered.begin(), c.entered.end(), '\n')))
            << c.what;
        EXPECT_TRUE(readFile(dir_ + "/symbols") == c.entered) << c.what;
    }
}

// Functions whose addresses and sizes take the most digits, with names
// of one byte: every line is written whole, and the count is of them.
TEST_F(SymbolFile, TheWidestLinesAreWrittenWhole)
{
    std::vector<Function> functions;
    std::string expected;
    for (int i = 0; i < 26; ++i) {
        const std::uint64_t address = UINT64_MAX - 25 + static_cast<std::uint64_t>(i);
        const std::uint64_t size = UINT64_MAX - static_cast<std::uint64_t>(i);
        functions.push_back({std::string(1, static_cast<char>('a' + i)), kItsOwn, address, size});
        char line[64];
        std::snprintf(line, sizeof line, "%llx %llu %c\n", static_cast<unsigned long long>(address),
                      static_cast<unsigned long long>(size), 'a' + i);
        expected += line;
    }
    const std::string elf = dir_ + "/crafted";
    ASSERT_EQ(writeFile(elf, craftedElf(functions)), 0);
    const Outcome entered = enter(elf);
    EXPECT_EQ(entered.status, 0) << entered.err;
    EXPECT_EQ(entered.out, "26");
    EXPECT_EQ(readFile(dir_ + "/symbols"), expected);
}

// What the show takes from the file, and what it skips as damaged, in
// every format: the widest address and size whole, names as entry
// takes them.
TEST_F(SymbolFile, TheShowTakesWhatEntryWouldWrite)
{
    const std::string longest(32 * 1024, 'k');
    const std::string widest = "ffffffffffffffff 18446744073709551615 main\n";
    const struct {
        const char *what;
        std::string file, err;
        std::vector<std::string> shown, hidden;
    } cases[] = {
        {"the widest address and size", widest, "", {"0xffffffffffffffff", "18446744073709551615"}, {}},
        {"a name of 32 KiB", "10 4 " + longest + "\n", "", {longest}, {}},
        {"a name of 40 KiB", widest + "10 4 " + std::string(40 * 1024, 'k') + "\n",
         "libpt: symbols: skipped 1 damaged line\n", {"main"}, {"kkkk"}},
        {"unit separator and DEL", widest + "10 4 unit\x1fseparator\n20 4 del\x7f\n",
         "libpt: symbols: skipped 2 damaged lines\n", {"main"}, {"separator", "del"}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(writeFile(dir_ + "/symbols", c.file), 0);
        for (const char *format : {"table", "json", "csv"}) {
            const std::string what = std::string(c.what) + ", " + format;
            const Outcome shown = show(format);
            EXPECT_EQ(shown.status, 0) << what;
            EXPECT_EQ(shown.err, c.err) << what;
            for (const std::string &part : c.shown)
                EXPECT_NE(shown.out.find(part), std::string::npos)
                    << what << ": " << shown.out.substr(0, 300);
            for (const std::string &part : c.hidden)
                EXPECT_EQ(shown.out.find(part), std::string::npos)
                    << what << ": " << shown.out.substr(0, 300);
        }
    }
}

// One demangler serves the whole show, both passes of a table over many
// batches: counted as forks in a PID namespace of its own, where each new
// process takes the next number.
TEST_F(SymbolFile, OneChildDemanglesTheWholeShow)
{
    PT_NEEDS_ROOT("the forks are counted in a PID namespace of their own");
    std::string file;
    for (int i = 0; i < 5 * 128; ++i)
        file += std::to_string(i) + " 4 _Z1fi\n";
    ASSERT_EQ(writeFile(dir_ + "/symbols", file), 0);
    const Outcome counted = inState([](int dirFd) {
        if (unshare(CLONE_NEWPID) != 0)
            return 125;
        std::fflush(nullptr);
        const pid_t first = fork();   // number 1 in the namespace
        if (first == 0) {
            setenv("PT_FORMAT", "table", 1);
            const Shown shown = showSymbols(dirFd);
            std::fflush(nullptr);
            const pid_t next = fork();
            if (next == 0)
                _exit(0);
            waitpid(next, nullptr, 0);
            std::fprintf(stderr, "forks: %d\n", next - 2);
            std::fflush(nullptr);
            _exit(shown == Shown::Whole ? 0 : 1);
        }
        int status = 0;
        waitpid(first, &status, 0);
        // Without a leak check at exit: with its namespace gone, this
        // process can start no other, and the check needs one.
        std::fflush(nullptr);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
    });
    EXPECT_EQ(counted.status, 0) << counted.err;
    EXPECT_EQ(counted.err, "forks: 1\n");
    // Every row demangled, in both passes.
    size_t rows = 0;
    for (size_t at = 0; (at = counted.out.find("  f(int)  _Z1fi\n", at)) != std::string::npos; ++at)
        ++rows;
    EXPECT_EQ(rows, 5u * 128);
}

}
