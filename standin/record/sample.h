// The built-in sample program.
#pragma once

#include <cstdint>

namespace pt::perflib {

// The most units a run may take: about 100 s.
inline constexpr int kMaxUnits = 100000;

// Runs `units` units of a fixed CPU workload, about a millisecond each.
// Where `elapsed` is given, the work is timed into it on the monotonic
// clock and, on a terminal, its progress drawn between units, with the
// clock stopped. Returns the work's last state, which tells how much was
// done.
std::uint64_t runSample(int units, std::uint64_t *elapsed = nullptr);

}
