// Opening a directory the stand-in writes in, the state directory or the
// textfile directory, with the refusals both get.
#pragma once

#include "base/fd.h"

namespace pt::perflib {

// What a refused directory is called, and what its refusal means.
struct DirRole {
    const char *what;
    const char *consequence;
};

// Opens `path` into `dir`, creating it with mode 0700 when absent, if
// `create`, whatever the umask. Refuses a symlink however the path is
// spelled (a trailing "/" or "/." included), a path that ends in "..", a
// directory the effective user does not own and one writable by group or
// others. Returns 0, or -1 after a message that names `role`.
[[nodiscard]] int openOwnDir(const DirRole &role, const char *path, bool create, Fd &dir);

}
