#include "scratch_root.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "credentials.h"

namespace pt::test {

namespace {

// Puts the host's `/name` at `top/name`: a link as a link, anything else
// bound over a mount point of its kind. Returns 0 or -1.
int mirror(const std::string &top, const std::string &name)
{
    const std::string from = "/" + name;
    const std::string to = top + "/" + name;
    struct stat st;
    if (lstat(from.c_str(), &st) != 0)
        return -1;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        const ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
        if (n < 0)
            return -1;
        target[n] = '\0';
        // Left by an earlier child with the same top.
        return symlink(target, to.c_str()) == 0 || errno == EEXIST ? 0 : -1;
    }
    if (S_ISDIR(st.st_mode)) {
        if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST)
            return -1;
    } else {
        const int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return -1;
        close(fd);
    }
    return mount(from.c_str(), to.c_str(), "none", MS_BIND | MS_REC, nullptr) == 0 ? 0 : -1;
}

// Puts the host's directory `path` at the same path under `top`, making
// what it needs of the path there. Returns 0 or -1.
int keep(const std::string &top, const std::string &path)
{
    std::string to = top;
    for (size_t at = 1; at <= path.size(); ++at)
        if (at == path.size() || path[at] == '/') {
            to = top + path.substr(0, at);
            if (mkdir(to.c_str(), 0755) != 0 && errno != EEXIST)
                return -1;
        }
    return mount(path.c_str(), to.c_str(), "none", MS_BIND | MS_REC, nullptr) == 0 ? 0 : -1;
}

}

int enterScratchRoot(const std::string &top, const std::vector<std::string> &own,
                     const std::vector<std::string> &kept)
{
    // A mount point of its own, so that a private mount below works there.
    if (privateMounts() != 0 || bindOver(top, top) != 0)
        return -1;
    DIR *root = opendir("/");
    if (root == nullptr)
        return -1;
    int status = 0;
    while (const dirent *entry = readdir(root)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::find(own.begin(), own.end(), name) != own.end())
            continue;
        if (mirror(top, name) != 0)
            status = -1;
    }
    closedir(root);
    for (const std::string &path : kept)
        if (keep(top, path) != 0)
            status = -1;
    if (status != 0 || chroot(top.c_str()) != 0 || chdir("/") != 0)
        return -1;
    return 0;
}

}
