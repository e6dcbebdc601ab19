// The calling program's exported functions, as its dynamic symbol table
// lists them.
#pragma once

#include <cstddef>

namespace pt::perflib {

// Records them sorted by address, replacing any recorded before; sets
// `count` to how many.
int enterSymbols(int dirFd, size_t &count);

// enterSymbols from the ELF file at `program`, as it would be the caller.
int enterSymbolsOf(int dirFd, const char *program, size_t &count);

// Prints the recorded symbols as the file holds them, line by line.
int showSymbols(int dirFd);

int removeSymbols(int dirFd);

}
