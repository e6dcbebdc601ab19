// Entering the calling program's exported functions, as its dynamic
// symbol table lists them, into the symbols file.
#pragma once

#include <cstddef>

namespace pt::perflib {

// Records them sorted by address, replacing any recorded before; sets
// `count` to how many. Returns 0, or -1 after a message.
[[nodiscard]] int enterSymbols(int dirFd, size_t &count);

// enterSymbols from the ELF file at `program`, as it would be the caller.
[[nodiscard]] int enterSymbolsOf(int dirFd, const char *program, size_t &count);

}
