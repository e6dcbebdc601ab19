// The open table's generation: two counts in the state file
// `generation`, by which an end that closed its measurement and let the
// lock go knows, once it holds the lock again, whether the table it
// closed in is still the one there. Every change to the table but an
// append advances the first before it is made: emptied in place,
// compacted, removed; a destroy advances the second too. Advanced under
// the lock and never synced, since they speak only to calls running
// now, which a crash ends; never removed, so that neither starts over.
#pragma once

#include <cstdint>

#include "base/fd.h"

namespace pt::perflib {

struct Generation {
    std::uint64_t table = 0;       // changes, but appends, to the open table
    std::uint64_t destroyed = 0;   // destroys of the whole state
};

// The file, once opened, and the counts as last read or written.
struct GenerationFile {
    Fd file;   // -1 while it is absent or not yet opened
    Generation seen;
};

// Before the lock: opens the file where it is there, quietly; the read
// under the lock says what is wrong with it.
void prepareGeneration(int dirFd, GenerationFile &generation);

// Under the lock: reads the counts into `generation.seen`. An absent
// file reads as 0 0, and so does a damaged one, which the next advance
// writes past. Returns 0, or -1 after a message, which ends with
// `consequence` where one is given.
[[nodiscard]] int readGeneration(int dirFd, GenerationFile &generation,
                                 const char *consequence = nullptr);

// readGeneration in a later hold of the lock than the one that read the
// counts last: through the file now of that name, should the one read
// have been removed or replaced by hand since.
[[nodiscard]] int rereadGeneration(int dirFd, GenerationFile &generation,
                                   const char *consequence);

// Under the lock, once readGeneration has read the counts in the same
// hold: advances the table's count, and the destroy count too when
// `destroying`, creating the file where it is absent. Returns 0, or -1
// after a message, with the counts as they were: the change they
// announce is then not to be made.
[[nodiscard]] int advanceGeneration(int dirFd, GenerationFile &generation, bool destroying);

}
