// The stand-in's state directory: where it is, opened once a call.
#pragma once

#include "base/fd.h"

namespace pt::perflib {

// An open state directory, closed at scope exit.
using StateDir = Fd;

// PT_STATE_DIR, or the default where it is unset or empty.
const char *statePath();

// Opens PT_STATE_DIR, or the default, creating it with mode 0700 when
// absent, with the refusals of openOwnDir. Returns 0, or -1 after a
// message.
[[nodiscard]] int openStateDir(StateDir &dir);

}
