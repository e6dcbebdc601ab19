/*
 * Recognises a baseline directory by the slash in its value, opens it without creating it, and
 * picks flags for reading its files.
 */
#include "baseline_dir.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "own_dir.h"
#include "base/escape.h"

namespace pt::perflib {
namespace {

constexpr DirRole kBaselineRole{"PT_BASELINE", "compared against the lowest median"};

}

bool namesBaselineDir(const char *value)
{
    return value != nullptr && std::strchr(value, '/') != nullptr;
}

bool looksLikeBaselineDir(const char *name)
{
    struct stat st;
    return fstatat(AT_FDCWD, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

int openBaselineDir(const char *path, Fd &dir)
{
    char shown[64 * 4 + 8];
    shown[0] = '"';
    // If escape fills its 262 bytes, its NUL at index 262 becomes the closing quote and the new
    // NUL takes 263, the last.
    escape(shown + 1, sizeof shown - 2, path, kQuotedValue);
    const size_t n = std::strlen(shown);
    shown[n] = '"';
    shown[n + 1] = '\0';
    return openOwnDir(kBaselineRole, path, false, dir, shown);
}

int baselineReadFlags(int dirFd, const char *name)
{
    struct stat st;
    // Linux refuses O_NOATIME with EPERM to an unprivileged non-owner.
    return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid()
               ? O_NOATIME
               : 0;
}

}
