/*
 * Finds and opens the textfile directory; there is no default path, so null tells a caller that
 * none is set.
 */
#include "textfile_dir.h"

#include <cstdlib>

#include "own_dir.h"

namespace pt::perflib {
namespace {

constexpr DirRole kTextfileRole{"textfile directory", "pt.prom not written"};

}

const char *textfilePath()
{
    const char *path = secure_getenv("PT_TEXTFILE_DIR");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

int openTextfileDir(const char *path, Fd &dir)
{
    return openOwnDir(kTextfileRole, path, false, dir);
}

}
