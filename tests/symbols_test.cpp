// The symbol show against the program's ELF and against hostile names:
// names that demangle to enormous forms, one long name that would pad
// every row of the table.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "mangled_names.h"
#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Strings = std::vector<std::string>;

class Symbols : public StandInFixture {
protected:
    Outcome as(const char *format) const
    {
        Strings environment = env();
        environment.push_back(std::string("PT_FORMAT=") + format);
        return runProgram(PT_BINARY, {"fpShowSymbols"}, environment);
    }
};

// fpEnterSymbols enters exactly the functions that nm lists as defined
// in the program's text (T), and the weak ones a debug build exports
// (W, of type FUNC), at the same addresses and with the same sizes.
TEST_F(Symbols, EnteredAsNmListsThem)
{
    const Outcome listed = runProgram(
        "/usr/bin/nm", {"nm", "-D", "--defined-only", "--format=sysv", PT_BINARY}, {});
    ASSERT_EQ(listed.status, 0) << listed.err;
    using Entry = std::tuple<unsigned long long, unsigned long long, std::string>;
    std::set<Entry> expected, entered;
    std::istringstream nm(listed.out);
    for (std::string line; std::getline(nm, line);) {
        // name|value|class|type|size|line|section, padded with blanks.
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '|');) {
            const size_t first = cell.find_first_not_of(' ');
            fields.push_back(first == std::string::npos
                                 ? "" : cell.substr(first, cell.find_last_not_of(' ') + 1 - first));
        }
        if (fields.size() >= 5 && (fields[2].starts_with("T") || fields[2].starts_with("W"))
            && fields[3] == "FUNC")
            // A function written in assembly may have no size (a
            // sanitizer's interceptor): nm leaves the field blank.
            expected.emplace(std::stoull(fields[1], nullptr, 16),
                             fields[4].empty() ? 0 : std::stoull(fields[4], nullptr, 16), fields[0]);
    }
    ASSERT_FALSE(expected.empty()) << listed.out;

    EXPECT_EQ(ok({"fpEnterSymbols"}), std::to_string(expected.size()) + " symbols entered.\n");
    std::istringstream file(readFile(state_ + "/symbols"));
    for (std::string address, size, name; file >> address >> size >> name;)
        entered.emplace(std::stoull(address, nullptr, 16), std::stoull(size), name);
    EXPECT_EQ(entered, expected);
}


// Names that demangle to 50 KB and to gigabytes stay mangled, and say
// so; a long name within the bound is demangled; no row is padded to
// the long name. The output stays a small multiple of the file.
TEST_F(Symbols, HostileNamesKeepTheShowSmall)
{
    const std::string many = parametersName(300);   // 612 bytes, 3 300 demangled
    const struct {
        std::string mangled;
        bool demangled;
    } names[] = {
        {doublingName(12), false},   // 48 KiB from 119 bytes
        {doublingName(25), false},   // 100 MB from 250 bytes
        {doublingName(40), false},   // past any memory: stopped by time
        {many, true},
        {"_ZN2pt13argumentValueEPKc", true},
        {"main", false},
    };
    std::string file;
    for (size_t i = 0; i < std::size(names); ++i)
        file += std::to_string(10 * i) + " 4 " + names[i].mangled + "\n";
    for (int i = 0; i < 200; ++i)
        file += std::to_string(1000 + i) + " 4 _Z1fv\n";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(state_ + "/symbols", file), 0);

    std::map<std::string, std::string> shownAs;
    for (const char *format : {"table", "json", "csv"}) {
        const Outcome shown = as(format);
        EXPECT_EQ(shown.status, 0) << format;
        EXPECT_EQ(shown.err, "") << format;
        EXPECT_LE(shown.out.size(), 16 * file.size()) << format;
        for (const auto &name : names) {
            const std::string what = std::string(format) + ": " + name.mangled.substr(0, 30);
            if (std::string(format) == "json") {
                EXPECT_EQ(contains(shown.out, "\"mangled\": \"" + name.mangled + "\", \"demangled\": "
                                                  + (name.demangled ? "true}" : "false}")),
                          true)
                    << what;
                if (!name.demangled) {
                    EXPECT_TRUE(contains(shown.out, "\"name\": \"" + name.mangled + "\"")) << what;
                }
            } else if (std::string(format) == "csv") {
                EXPECT_TRUE(contains(shown.out, "," + name.mangled
                                                    + (name.demangled ? ",true\r\n" : ",false\r\n")))
                    << what;
            } else if (!name.demangled) {
                // Shown as it is in the name column too.
                const size_t at = shown.out.find("  " + name.mangled + "  ");
                EXPECT_NE(at, std::string::npos) << what;
                EXPECT_TRUE(shown.out.find("  " + name.mangled + "\n", at + 1) != std::string::npos)
                    << what;
            }
        }
        shownAs[format] = shown.out;
    }
    const std::string table = shownAs["table"];
    EXPECT_TRUE(contains(table, "f(kkkkkkkkk, kkkkkkkkk")) << "the long name is demangled";
    // The short rows are padded to a bounded width, not the long name's.
    const size_t row = table.find("\n0x0000000000001000");
    ASSERT_NE(row, std::string::npos);
    const size_t rowEnd = table.find('\n', row + 1);
    EXPECT_LT(rowEnd - row, 120u) << table.substr(row, 200);
}

// The file the C++ runtime is loaded from in this process.
std::string runtimeFile()
{
    std::istringstream maps(readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);)
        if (const size_t at = line.find('/'); at != std::string::npos
            && line.find("/libstdc++.so", at) != std::string::npos)
            return line.substr(at);
    return "";
}

// Where the C++ runtime is not installed, names stay as they are, with
// no message: the mangled name is still the right name.
TEST_F(Symbols, WithoutTheRuntimeNamesStayAsTheyAre)
{
#if defined(PT_SANITIZED) && !defined(__clang__)
    GTEST_SKIP() << "GCC's sanitizer runtime needs the C++ runtime to start pt at all";
#endif
    const std::string runtime = runtimeFile();
    ASSERT_NE(runtime, "") << "this test loads the C++ runtime itself";
    enterCxxCallersSymbols();
    const std::string empty = dir_ + "/empty";
    ASSERT_EQ(writeFile(empty, ""), 0);
    // In a child whose mounts hide the runtime behind an empty file.
    const Outcome shown = runInChild([&] {
        if (privateMounts() != 0 || bindOver(empty, runtime) != 0)
            return 2;
        const Outcome json = as("json");
        std::printf("%s", json.out.c_str());
        std::fprintf(stderr, "%s", json.err.c_str());
        return json.status;
    });
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    EXPECT_TRUE(contains(shown.out, "\"name\": \"_ZN6caller5parseEPKc\", \"mangled\": "
                                    "\"_ZN6caller5parseEPKc\", \"demangled\": false}"))
        << shown.out;
    EXPECT_FALSE(contains(shown.out, "true}")) << shown.out;
}

}
