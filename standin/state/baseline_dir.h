// Another run's state directory, named by PT_BASELINE, to compare this
// one's names with: opened as the state directory is, but only read.
#pragma once

#include "base/fd.h"

namespace pt::perflib {

// Whether a PT_BASELINE value names a directory: an absolute path.
bool namesBaselineDir(const char *value);

// Opens `path` with the state directory's refusals, never creating it.
// Returns 0, or -1 after one message, the path escaped and cut as a
// setting's value is.
[[nodiscard]] int openBaselineDir(const char *path, Fd &dir);

// The flags to read `name` in it with besides O_RDONLY: O_NOATIME where
// it is ours, so that its access time stays; else none, and the open
// refuses it as usual.
int baselineReadFlags(int dirFd, const char *name);

}
