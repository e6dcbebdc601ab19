/*
 * Composes mangled function names whose back-references make the demangled form far longer than
 * the name.
 */
#include "mangled_names.h"

namespace pt::test {
namespace {

// A back-reference to substitution `n`: "S<base 36>_".
std::string reference(int n)
{
    const char *digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string s;
    do {
        s.insert(s.begin(), digits[n % 36]);
        n /= 36;
    } while (n > 0);
    return "S" + s + "_";
}

}

std::string doublingName(int levels)
{
    std::string name = "_Z1f1AIiE";
    // Each level adds two substitutions, the template and its instance, hence the step of 2: S0_
    // is A<int>, S2_ is b<A<int>, A<int>>.
    for (int k = 1, last = 0; k < levels; ++k, last += 2) {
        // k = 25 gives "z", k = 26 "aa".
        const std::string id(1 + k / 26, static_cast<char>('a' + k % 26));
        name += std::to_string(id.size()) + id + "I" + reference(last) + reference(last) + "E";
    }
    return name;
}

std::string parametersName(int count)
{
    std::string name = "_Z1f9kkkkkkkkk";
    for (int i = 1; i < count; ++i)
        name += "S_";
    return name;
}

}
