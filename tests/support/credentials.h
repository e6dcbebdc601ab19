// Real credentials and a private view of the file system, for children.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace pt::test {

struct Credentials {
    uid_t realUid;
    uid_t effectiveUid;
    gid_t gid;
    std::vector<gid_t> groups;   // supplementary groups; may be empty
};

// Sets groups, then gids, then uids (the saved uid follows the effective
// one). Returns 0 or -1.
int become(const Credentials &who);

// Moves the calling process into a private mount namespace, so that
// what it mounts is seen by it and its children only. Returns 0 or -1.
int privateMounts();

// Bind-mounts `source` over `target`. Returns 0 or -1.
int bindOver(const std::string &source, const std::string &target);

// A directory that lives until the fixture's end, traversable by anyone.
std::string makeTempDir();
void removeTree(const std::string &dir);

// The whole of `path`; empty when it cannot be read.
std::string readFile(const std::string &path);

// Writes `text` to `path`, mode 0644. Returns 0 or -1.
int writeFile(const std::string &path, const std::string &text);

// Makes `link` a symbolic link to `target`, or ends the process with
// status 2: a bench without its commands measures nothing.
void linkOrExit(const std::string &target, const std::string &link);

}
