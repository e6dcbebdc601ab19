// One progress line for long work, on stderr when it is a terminal and
// the process is in its foreground: drawn from about a second into the
// work, at most ten times a second, and erased before the call prints.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fd.h"

namespace pt::perflib {

enum class Counted { units, bytes };

inline constexpr std::uint64_t kNever = UINT64_MAX;

struct Progress {
    const char *what = "";       // what the line begins with, as "fpSample"
    Counted counted = Counted::units;
    std::uint64_t total = 0;
    std::uint64_t started = 0;   // monotonic ns
    std::uint64_t next = kNever; // when a redraw is next due
    Fd terminal;                 // stderr's terminal, opened apart, non-blocking
    bool opened = false;         // the open has been tried
    size_t shown = 0;            // columns the line may cover on the screen
};

// Arms `progress` when stderr is a terminal: its first redraw falls due
// a second after `startedNs`. Otherwise no redraw is ever due.
void startProgress(Progress &progress, const char *what, Counted counted, std::uint64_t total,
                   std::uint64_t startedNs);

// Whether the line is drawn at all; then whether a redraw is due.
inline bool progressOn(const Progress &progress)
{
    return progress.next != kNever;
}
inline bool progressDue(const Progress &progress, std::uint64_t nowNs)
{
    return nowNs >= progress.next;
}

// Draws `done` of the total, as of `nowNs`, unless the process is not in
// the terminal's foreground or the terminal would block (stopped with
// Ctrl-S): then this redraw is skipped. Never waits.
void drawProgress(Progress &progress, std::uint64_t done, std::uint64_t nowNs);

// Blanks the line where one was drawn, and closes the terminal.
void endProgress(Progress &progress);

}
