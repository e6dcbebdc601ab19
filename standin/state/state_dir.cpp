#include "state_dir.h"

#include <cstdlib>

#include "own_dir.h"

namespace pt::perflib {
namespace {

constexpr const char *kDefaultDir = "/var/lib/pt";

constexpr DirRole kStateRole{"state directory", "nothing written"};

}

// secure_getenv: a set-id start must not choose where root writes.
const char *statePath()
{
    const char *path = secure_getenv("PT_STATE_DIR");
    return path != nullptr && *path != '\0' ? path : kDefaultDir;
}

int openStateDir(StateDir &dir)
{
    return openOwnDir(kStateRole, statePath(), true, dir);
}

}
