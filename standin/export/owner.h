// Who writes pt.prom: one state directory for each textfile directory,
// named in a comment line of the file, so that two state directories
// pointed at one textfile directory do not overwrite each other.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "base/escape.h"
#include "base/text.h"

namespace pt::perflib {

// The view's file in the textfile directory, whose first line names its owner.
inline constexpr const char *kTextfile = "pt.prom";

// A path as one line of printable ASCII: a backslash as "\\", any other
// byte outside 0x20 to 0x7e as "\xHH". Fits `size` or is cut short.
inline constexpr size_t kEscapedMax = 4 * PATH_MAX + 1;
inline void escapePath(const char *path, char *out, size_t size)
{
    escape(out, size, path, kInOwnerLine);
}

struct Owner {
    std::uint64_t device = 0, inode = 0;
    char path[kEscapedMax];   // canonical, escaped; set with the rest
};

// The state directory open as `stateFd`, as an owner. Returns 0, or -1
// after a message.
[[nodiscard]] int ownerOf(int stateFd, Owner &owner);

// The owner's comment line.
void formatOwner(Text &text, const Owner &owner);

// Whether `self` may replace pt.prom in the textfile directory `textFd`
// (`textPath` for messages): 0 when it is absent, ours, or free to take
// over (without an owner line, or its owner's path is gone or names
// another directory), said in one line when `announce`; -1 after one
// message when it belongs to another state directory or cannot be read.
[[nodiscard]] int mayReplace(int textFd, const char *textPath, const Owner &self, bool announce);

}
