/*
 * Prepares the surroundings of a test process: its identity, its view of the mounts, and scratch
 * files. become and privateMounts change the calling process itself. Mounting needs privilege, so
 * privateMounts comes first, then bindOver, and a become that gives up root last.
 */
#include "credentials.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pt::test {

int become(const Credentials &who)
{
    // Groups and gid go before the uids: once root is given up, the kernel refuses to change them.
    if (setgroups(who.groups.size(), who.groups.data()) != 0)
        return -1;
    if (setresgid(who.gid, who.gid, who.gid) != 0)
        return -1;
    if (setresuid(who.realUid, who.effectiveUid, who.effectiveUid) != 0)
        return -1;
    // A uid change makes the process undumpable, and leak checkers that
    // stop the world then fail.
    if (prctl(PR_SET_DUMPABLE, 1) != 0)
        return -1;
    return 0;
}

int privateMounts()
{
    if (unshare(CLONE_NEWNS) != 0)
        return -1;
    // A new namespace keeps the propagation of the old mounts, so without this a later bind could
    // spread outside.
    if (mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) != 0)
        return -1;
    return 0;
}

int bindOver(const std::string &source, const std::string &target)
{
    if (mount(source.c_str(), target.c_str(), "none", MS_BIND, nullptr) != 0)
        return -1;
    return 0;
}

std::string makeTempDir()
{
    char name[] = "/tmp/pt-test.XXXXXX";
    // mkdtemp creates the directory with mode 0700; 0755 lets other uids reach the files inside.
    if (mkdtemp(name) == nullptr || chmod(name, 0755) != 0)
        std::abort();
    return name;
}

void removeTree(const std::string &dir)
{
    // Depth first, so each directory is empty when removed; symlinks are removed, not followed.
    nftw(dir.c_str(), [](const char *path, const struct stat *, int, struct FTW *) {
        return remove(path);
    }, 16, FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string &path)
{
    std::string text;
    if (FILE *file = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

int writeFile(const std::string &path, const std::string &text)
{
    FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return -1;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Buffered data may fail only at fclose, and chmod overrides the umask.
    if (std::fclose(file) != 0 || !written || chmod(path.c_str(), 0644) != 0)
        return -1;
    return 0;
}

void linkOrExit(const std::string &target, const std::string &link)
{
    if (symlink(target.c_str(), link.c_str()) != 0) {
        std::perror(link.c_str());
        std::exit(2);
    }
}

}
