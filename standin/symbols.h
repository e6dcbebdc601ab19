// The calling program's exported functions, as its dynamic symbol table
// lists them.
#pragma once

namespace pt::perflib {

// Records them, replacing any recorded before.
int enterSymbols(int dirFd);

// Prints the recorded symbols sorted by address.
int showSymbols(int dirFd);

int removeSymbols(int dirFd);

}
