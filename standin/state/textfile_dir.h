// The textfile directory, where the Prometheus view is written.
#pragma once

#include "base/fd.h"

namespace pt::perflib {

// PT_TEXTFILE_DIR, read with secure_getenv; null when unset or empty.
const char *textfilePath();

// Opens the directory `path` for pt.prom, with the refusals of
// openOwnDir; it is never created. Returns 0, or -1 after a message.
[[nodiscard]] int openTextfileDir(const char *path, Fd &dir);

}
