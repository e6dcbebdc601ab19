#include "demangle.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pt::perflib;

TEST(Demangle, NamesReadAsNmShowsThem)
{
    Demangler demangler;
    openDemangler(demangler);
    ASSERT_NE(demangler.demangle, nullptr) << "the C++ runtime is there for the tests";
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"_ZN2pt13argumentValueEPKc", "pt::argumentValue(char const*)"},
        {"main", "main"},
        {"pt_chkAccess", "pt_chkAccess"},
        {"_Z", "_Z"},
        {"_Znot-a-name", "_Znot-a-name"},
        {"_ZN2pt8frontend3runEiPPc", "pt::frontend::run(int, char**)"},
        // Longer than the buffer so far: it grows, and shorter ones still fit.
        {"_ZN2pt5first6secondEPKcS2_S2_S2_S2_S2_S2_S2_S2_S2_S2_S2_S2_",
         "pt::first::second(char const*, char const*, char const*, char const*, char const*, "
         "char const*, char const*, char const*, char const*, char const*, char const*, "
         "char const*, char const*)"},
        {"_Z1fv", "f()"},
        {"PKc", "PKc"},   // a type to the demangler, but a C name here
        {std::string(600, 'x'), std::string(600, 'x')},
    };
    for (const Case &c : cases)
        EXPECT_EQ(demangled(demangler, c.name), c.shown) << c.name;
}

TEST(Demangle, WithoutTheRuntimeNamesStayAsTheyAre)
{
    Demangler demangler;   // never opened
    EXPECT_EQ(demangled(demangler, "_ZN2pt13argumentValueEPKc"), "_ZN2pt13argumentValueEPKc");
}

}
