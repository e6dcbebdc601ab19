// Mangled names for the demangler's bound.
#pragma once

#include <string>

namespace pt::test {

// A function whose every parameter is a template of the one before it,
// twice, through back-references: each level of about ten bytes doubles
// its demangled form (12 levels: 48 KiB; 25: about 100 MB).
std::string doublingName(int levels);

// f(kkkkkkkkk, ...): `count` parameters of one class, 4 + 2 × count
// bytes, demangled to 11 × count.
std::string parametersName(int count);

}
