// Each call is one line on stderr: "name(value)" or "name()". The answer
// is nonzero, which the front end must ignore.
#include <cstdio>

#include "recorded_calls.h"

namespace pt::test {
namespace {

constexpr int kAnswer = 99;

}

int record(const char *name)
{
    std::fprintf(stderr, "%s()\n", name);
    return kAnswer;
}

int record(const char *name, int value)
{
    std::fprintf(stderr, "%s(%d)\n", name, value);
    return kAnswer;
}

}
