#include "sample.h"

#include <ctime>

#include "base/progress.h"
#include "base/text.h"

namespace pt::perflib {
namespace {

// About a millisecond of xorshift steps on current x86-64 hardware.
constexpr int kStepsPerUnit = 500000;

std::uint64_t runUnit(std::uint64_t x)
{
    for (int step = 0; step < kStepsPerUnit; ++step) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
    }
    return x;
}

}

std::uint64_t runSample(int units, std::uint64_t *elapsed)
{
    std::uint64_t x = 88172645463325252u;
    Progress progress;
    // Whether stderr is a terminal is asked before the clock starts.
    if (elapsed != nullptr)
        startProgress(progress, "fpSample", Counted::units, static_cast<std::uint64_t>(units),
                      now(CLOCK_MONOTONIC));
    const bool drawing = progressOn(progress);
    std::uint64_t measured = 0;
    std::uint64_t from = elapsed != nullptr ? now(CLOCK_MONOTONIC) : 0;
    for (int unit = 0; unit < units; ++unit) {
        x = runUnit(x);
        if (!drawing)
            continue;
        // A redraw falls between units, outside the time measured.
        const std::uint64_t at = now(CLOCK_MONOTONIC);
        if (!progressDue(progress, at))
            continue;
        measured += at - from;
        drawProgress(progress, static_cast<std::uint64_t>(unit) + 1, at);
        from = now(CLOCK_MONOTONIC);
    }
    if (elapsed != nullptr) {
        *elapsed = measured + (now(CLOCK_MONOTONIC) - from);
        endProgress(progress);
    }
    // Keeps the work from being optimised away.
    volatile std::uint64_t sink = x;
    return sink;
}

}
