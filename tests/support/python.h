// The independent oracle: Debian's python3 (a python3 found on PATH may
// not be it), and whether it has the modules a check imports.
#pragma once

#include <string>
#include <unistd.h>
#include <vector>

#include "child.h"

namespace pt::test {

constexpr const char *kPython = "/usr/bin/python3";

inline bool havePython()
{
    return access(kPython, X_OK) == 0;
}

// Whether python3 imports each of `modules` from a file of its own: a
// bare directory of that name (a namespace package) is not the module.
// A check that needs them skips without them.
inline bool havePythonModules(const std::vector<std::string> &modules)
{
    std::vector<std::string> argv{"python3", "-c",
                                  "import importlib, sys\n"
                                  "sys.exit(0 if all(getattr(importlib.import_module(m), '__file__', None)"
                                  " for m in sys.argv[1:]) else 1)"};
    argv.insert(argv.end(), modules.begin(), modules.end());
    return havePython() && runProgram(kPython, argv, {"PATH=/usr/bin:/bin"}).status == 0;
}

}
