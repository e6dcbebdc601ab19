// What the benches share: medians, and instruction counts from callgrind.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"

namespace pt::bench {

using Args = std::vector<std::string>;

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The instructions of `argv` run through PATH=`dir`, or -1 when callgrind
// gives no count.
inline long long instructions(const std::string &dir, const Args &argv, Args env)
{
    Args command{VALGRIND, "--tool=callgrind", "--callgrind-out-file=/dev/null"};
    command.insert(command.end(), argv.begin(), argv.end());
    env.push_back("PATH=" + dir);
    const pt::test::Outcome outcome = pt::test::runProgram(VALGRIND, command, env);
    const size_t at = outcome.err.find("Collected : ");
    return at == std::string::npos ? -1 : std::atoll(outcome.err.c_str() + at + 12);
}

}
