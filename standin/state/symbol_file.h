// The symbols file: a line "<hex address> <size> <name>" a function,
// sorted by address, replaced whole when symbols are entered.
#pragma once

#include <cstddef>
#include <string_view>

namespace pt::perflib {

inline constexpr const char *kSymbolFile = "symbols";

// Within a line the reader takes whole (64 KiB), with its two numbers.
inline constexpr size_t kNameMax = 32 * 1024;

// The program whose symbols are entered, and named when one cannot be.
inline constexpr const char *kProgram = "/proc/self/exe";

// Names go into a line of text, so only printable non-blank ASCII, up
// to kNameMax bytes.
bool plainName(std::string_view name);

[[nodiscard]] int removeSymbols(int dirFd);

}
