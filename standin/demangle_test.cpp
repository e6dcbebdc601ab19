#include "demangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mangled_names.h"

namespace {

using namespace pt::perflib;
using pt::test::doublingName;
using pt::test::parametersName;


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

}
