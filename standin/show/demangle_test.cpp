#include "demangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

#include "child.h"
#include "credentials.h"
#include "mangled_names.h"

namespace {

using namespace pt::perflib;
using pt::test::doublingName;
using pt::test::Outcome;
using pt::test::parametersName;
using pt::test::readFile;
using pt::test::runInChild;


// One name, at the bound for its length.
Demangled demangled(Demangler &d, std::string_view name)
{
    Demangled out;
    demangleAll(d, &name, 1, &out);
    return out;
}

// "_Z<n><n letters>v": a function of no parameters named `n` letters.
std::string function(size_t letters)
{
    return "_Z" + std::to_string(letters) + std::string(letters, 'k') + "v";
}


TEST(Demangle, TheBoundIsFourKiBOrFourTimesTheName)
{
    for (const auto &[length, bound] : {std::pair<size_t, size_t>{0, 4096}, {240, 4096},
                                        {1024, 4096}, {1025, 4100}, {20000, 80000}})
        EXPECT_EQ(demangleBound(length), bound) << length;
}

TEST(Demangle, NamesReadAsPeopleReadThem)
{
    Demangler demangler;
    struct Case {
        std::string name, shown;
        bool demangled;
    };
    std::string twelve = "pt::first::second(char const*";
    for (int i = 1; i < 13; ++i)
        twelve += ", char const*";
    twelve += ")";
    const Case cases[] = {
        {"_ZN2pt13argumentValueEPKc", "pt::argumentValue(char const*)", true},
        {"main", "main", false},
        {"pt_chkAccess", "pt_chkAccess", false},
        {"_Z", "_Z", false},
        {"_Znot-a-name", "_Znot-a-name", false},
        {"_ZN2pt8frontend3runEiPPc", "pt::frontend::run(int, char**)", true},
        {"_ZN2pt5first6secondEPKcS2_S2_S2_S2_S2_S2_S2_S2_S2_S2_S2_S2_", twelve, true},
        {"_Z1fv", "f()", true},
        {"PKc", "PKc", false},   // a type to the demangler, but a C name here
        {std::string(600, 'x'), std::string(600, 'x'), false},
        // Long names are demangled as short ones are.
        {function(600), std::string(600, 'k') + "()", true},
        {function(1010), std::string(1010, 'k') + "()", true},
        // Past the 4 KiB floor and four times the name: left mangled.
        {doublingName(8), "", true},
        {doublingName(9), doublingName(9), false},
        // Far past it, 200 MB, and past any memory: left mangled, and
        // the demangler goes on with the next name.
        {doublingName(24), doublingName(24), false},
        {"_Z1fv", "f()", true},
        {doublingName(48), doublingName(48), false},
        {"_Z1gv", "g()", true},
    };
    for (const Case &c : cases) {
        const Demangled got = demangled(demangler, c.name);
        // Names of thousands of bytes: their sizes say enough.
        const std::string what = c.name.substr(0, 40) + "… of " + std::to_string(c.name.size())
                                 + " bytes, shown as " + std::to_string(got.name.size());
        EXPECT_TRUE(c.shown.empty() || got.name == c.shown) << what;
        EXPECT_EQ(got.demangled, c.demangled) << what;
        EXPECT_LE(got.name.size(), std::max(c.name.size(), demangleBound(c.name.size()))) << what;
    }
}

// Never cut: a demangled form one byte longer than the limit is not
// shown at all.
TEST(Demangle, AFormOverTheLimitIsNotCut)
{
    Demangler demangler;
    const std::string name = parametersName(501);   // 1014 bytes, demangled to 5512
    std::string shown = "f(kkkkkkkkk";
    for (int i = 1; i < 501; ++i)
        shown += ", kkkkkkkkk";
    shown += ")";
    ASSERT_EQ(shown.size(), 5512u);
    for (const auto &[limit, demangled] : {std::pair<size_t, bool>{5512, true}, {5511, false},
                                           {0, false}, {1u << 20, true}}) {
        Demangled got;
        const std::string_view names[] = {name};
        demangleWithin(demangler, names, &limit, 1, &got);
        EXPECT_EQ(got.demangled, demangled) << limit;
        EXPECT_TRUE(got.name == (demangled ? shown : name)) << limit;
    }
}

// One batch: a name the child cannot finish ends it, and the names
// after it go to a new one; every answer stays readable to the end.
TEST(Demangle, ABatchGoesOnPastANameThatEndsTheChild)
{
    Demangler demangler;
    const std::string names[] = {
        "_Z1fv", parametersName(300), doublingName(25), "main", "_Z1gi", doublingName(48),
        "_ZN2pt8frontend3runEiPPc", parametersName(301),
    };
    std::string long300 = "f(kkkkkkkkk", long301;
    for (int i = 1; i < 300; ++i)
        long300 += ", kkkkkkkkk";
    long301 = long300 + ", kkkkkkkkk)";
    long300 += ")";
    const struct {
        std::string shown;
        bool demangled;
    } expected[] = {
        {"f()", true}, {long300, true}, {names[2], false}, {"main", false}, {"g(int)", true},
        {names[5], false}, {"pt::frontend::run(int, char**)", true}, {long301, true},
    };
    std::string_view views[std::size(names)];
    for (size_t i = 0; i < std::size(names); ++i)
        views[i] = names[i];
    Demangled got[std::size(names)];
    demangleAll(demangler, views, std::size(names), got);
    for (size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(got[i].demangled, expected[i].demangled) << i;
        EXPECT_TRUE(got[i].name == expected[i].shown) << i << ": " << got[i].name.substr(0, 60);
    }
}

// The child runs under an address-space limit of 32 MiB past what it
// had when it started, as the kernel holds it; a name whose form is about
// 100 MB stays mangled, and the child's measured peak stays within it.
TEST(Demangle, TheChildRunsUnderItsAddressSpaceCap)
{
    const Outcome measured = runInChild([] {
        unsigned long long limit = 0, pages = 0;
        bool asExpected = false;
        {
            Demangler demangler;
            const bool small = demangled(demangler, "_Z1fv").demangled;   // starts the child
            const std::string proc = "/proc/" + std::to_string(demangler.child);
            const std::string limits = readFile(proc + "/limits");
            const size_t at = limits.find("Max address space");
            if (at == std::string::npos
                || std::sscanf(limits.c_str() + at, "Max address space %llu", &limit) != 1
                || std::sscanf(readFile(proc + "/statm").c_str(), "%llu", &pages) != 1)
                return 2;
            asExpected = small && !demangled(demangler, doublingName(23)).demangled;
        }   // the child is waited for here
        rusage children{};
        getrusage(RUSAGE_CHILDREN, &children);
        std::printf("%llu %llu %llu %d", limit,
                    pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)),
                    static_cast<unsigned long long>(children.ru_maxrss) * 1024, asExpected ? 1 : 0);
        return 0;
    });
    ASSERT_EQ(measured.status, 0) << "no finite limit: " << measured.out;
    unsigned long long limit = 0, size = 0, peak = 0;
    int asExpected = 0;
    ASSERT_EQ(std::sscanf(measured.out.c_str(), "%llu %llu %llu %d", &limit, &size, &peak, &asExpected), 4)
        << measured.out;
    EXPECT_GT(limit, size);
    EXPECT_LE(limit, size + (32u << 20)) << "the child's size is " << size;
    EXPECT_LE(peak, limit) << "the limit is " << limit;
    EXPECT_EQ(asExpected, 1) << "f() is demangled, the 100 MB form stays mangled";
}

}
