// Another run's state directory, named by PT_BASELINE, to compare this
// one's names with: opened as the state directory is, but only read.
#pragma once

#include "base/fd.h"

namespace pt::perflib {

// Whether a PT_BASELINE value names a directory: one that holds a "/"
// anywhere, since no measurement name does. A relative one is taken
// from the working directory.
bool namesBaselineDir(const char *value);

// Whether `name`, which names no directory by itself, is a directory in
// the working directory all the same: a hint for the message that
// refuses it as a measurement name.
bool looksLikeBaselineDir(const char *name);

// Opens `path` with the state directory's refusals, never creating it.
// Returns 0, or -1 after one message, the path escaped and cut as a
// setting's value is.
[[nodiscard]] int openBaselineDir(const char *path, Fd &dir);

// The flags to read `name` in it with besides O_RDONLY: O_NOATIME where
// it is ours, so that its access time stays; else none, and the open
// refuses it as usual.
int baselineReadFlags(int dirFd, const char *name);

}
