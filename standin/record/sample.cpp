#include "sample.h"

namespace pt::perflib {
namespace {

// About a millisecond of xorshift steps on current x86-64 hardware.
constexpr int kStepsPerUnit = 500000;

}

std::uint64_t runSample(int units)
{
    std::uint64_t x = 88172645463325252u;
    for (int unit = 0; unit < units; ++unit)
        for (int step = 0; step < kStepsPerUnit; ++step) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
        }
    // Keeps the work from being optimised away.
    volatile std::uint64_t sink = x;
    return sink;
}

}
