/*
 * Turns an open state directory into an owner, writes it as a comment line, and reads that line
 * back from an existing pt.prom to decide whether the file may be replaced. ownerOf escapes the
 * path once, so formatOwner prints it as it stands; mayReplace unescapes it again to look the
 * directory up. No lock is taken here, so a caller that goes on to write must hold the textfile
 * directory's lock from the check to the write.
 */
#include "owner.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/report.h"
#include "state/own_file.h"

namespace pt::perflib {
namespace {

// Shared by formatOwner and parseOwner. If it changes, files written with the old text parse as
// having no owner and are taken over.
constexpr const char *kPrefix = "# pt.prom owner: device ";

int hexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// escapePath undone; false for what it never writes.
bool unescape(const char *in, char *out, size_t size)
{
    size_t n = 0;
    for (const char *p = in; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\\') {
            if (p[1] == '\\') {
                ++p;
            } else if (p[1] == 'x' && hexDigit(p[2]) >= 0 && hexDigit(p[3]) >= 0
                       && (hexDigit(p[2]) | hexDigit(p[3])) != 0) {
                // Two zero digits were refused above, since a NUL would end the path early. "\x0a"
                // gives 0 * 16 + 10, a newline.
                c = static_cast<char>(hexDigit(p[2]) * 16 + hexDigit(p[3]));
                p += 3;
            } else {
                return false;
            }
        }
        if (n + 1 >= size)
            return false;
        out[n++] = c;
    }
    out[n] = '\0';
    return n > 0;
}

// "# pt.prom owner: device <n> inode <n> path <escaped path>"
bool parseOwner(std::string_view line, Owner &owner)
{
    // Not starts_with, nor substr: they may throw, which the stand-in cannot link.
    const size_t prefix = std::strlen(kPrefix);
    if (line.size() < prefix || std::memcmp(line.data(), kPrefix, prefix) != 0)
        return false;
    line.remove_prefix(prefix);
    // Spaces in a path are not escaped, so "/a path b" holds a separator too; the first match is
    // still the right one, as the path comes last.
    const size_t inode = line.find(" inode ");
    const size_t path = line.find(" path ");
    const char *at = line.data();
    if (inode == std::string_view::npos || path == std::string_view::npos || path < inode
        || !parseDecimal({at, inode}, owner.device)
        || !parseDecimal({at + inode + 7, path - inode - 7}, owner.inode))
        return false;
    const std::string_view rest(at + path + 6, line.size() - path - 6);
    if (rest.empty() || rest.size() >= sizeof owner.path)
        return false;
    std::memcpy(owner.path, rest.data(), rest.size());
    owner.path[rest.size()] = '\0';
    return true;
}

}

int ownerOf(int stateFd, Owner &owner)
{
    struct stat st;
    char link[32];
    char path[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", stateFd);
    // readlink does not terminate what it writes, so one byte is kept back for the NUL added
    // below.
    const ssize_t n = fstat(stateFd, &st) == 0 ? readlink(link, path, sizeof path - 1) : -1;
    if (n <= 0)
        return fail("cannot find the state directory's path for %s: %s", kTextfile,
                    std::strerror(errno));
    path[n] = '\0';
    owner.device = static_cast<std::uint64_t>(st.st_dev);
    owner.inode = static_cast<std::uint64_t>(st.st_ino);
    escapePath(path, owner.path, sizeof owner.path);
    return 0;
}

void formatOwner(Text &text, const Owner &owner)
{
    append(text, "%s%llu inode %llu path %s\n", kPrefix,
           static_cast<unsigned long long>(owner.device),
           static_cast<unsigned long long>(owner.inode), owner.path);
}

int mayReplace(int textFd, const char *textPath, const Owner &self, bool announce)
{
    // One removed as it is opened is as good as absent.
    Fd file;
    if (const Found found = openOwnFile(textFd, kTextfile, O_RDONLY, file); found != Found::There)
        return found == Found::Absent ? 0 : -1;
    // Room for the longest owner line: 24 bytes of prefix, two numbers of up to 20 digits, 13
    // bytes of separators and the newline make 78 besides the path.
    char first[kEscapedMax + 96];
    ssize_t n;
    while ((n = pread(file.fd, first, sizeof first - 1, 0)) < 0 && errno == EINTR) {
    }
    if (n < 0)
        return fail("cannot read %s: %s", kTextfile, std::strerror(errno));
    first[n] = '\0';
    const char *newline = std::strchr(first, '\n');
    // Without a newline the line is empty, which parseOwner refuses, so a file cut short within
    // its first line counts as having no owner.
    const std::string_view line(first, newline != nullptr ? newline - first : 0);

    char where[kEscapedMax];
    escapePath(textPath, where, sizeof where);
    Owner found;
    char path[PATH_MAX];
    struct stat st;
    const char *change = "which no longer exists";
    // The order matters: found.path is set only once parseOwner has succeeded.
    if (!parseOwner(line, found) || !unescape(found.path, path, sizeof path)) {
        if (announce)
            warn("%s in %s had no owner; taken over by state directory %s", kTextfile, where,
                 self.path);
        return 0;
    }
    if (stat(path, &st) != 0) {
        // Only a path that is surely gone frees the file. Any other error, such as EACCES, may
        // hide a living owner, so the file is left alone.
        if (errno != ENOENT && errno != ENOTDIR)
            return fail("%s in %s belongs to state directory %s, which cannot be examined: %s; "
                        "%s not written",
                        kTextfile, where, found.path, std::strerror(errno), kTextfile);
    } else if (st.st_dev != found.device || st.st_ino != found.inode) {
        // The path exists but names a different device or inode, as after the directory was
        // removed and made again.
        change = "which is now another directory";
    } else if (found.device == self.device && found.inode == self.inode) {
        return 0;
    } else {
        return fail("%s in %s belongs to state directory %s, not %s; %s not written", kTextfile,
                    where, found.path, self.path, kTextfile);
    }
    if (announce)
        warn("%s in %s belonged to state directory %s, %s; taken over by state directory %s",
             kTextfile, where, found.path, change, self.path);
    return 0;
}

}
