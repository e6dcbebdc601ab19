// The kernel's boot ID. The monotonic clock counts from boot, so a start
// means something only in its own boot.
#pragma once

#include <cstddef>
#include <string_view>

namespace pt::perflib {

// The ID as text; empty when unknown.
inline constexpr size_t kBootIdLength = 36;
struct BootId {
    char text[kBootIdLength + 1] = "";
};

// Reads the running boot's ID. Returns 0, or -1 after a message.
[[nodiscard]] int readBootId(BootId &boot);

// Whether `text` has the kernel's form of a boot ID.
[[nodiscard]] bool bootIdShape(std::string_view text);

}
