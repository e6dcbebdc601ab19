/*
 * Builds group database text and mounts it over /etc/group for the calling process. The builders
 * only return strings; useGroupFile writes one out and binds it.
 */
#include "group_db.h"

#include <cstdio>

#include "credentials.h"

namespace pt::test {

std::string groupFile()
{
    return "root:x:0:\n"
           "staff:x:50:\n"
           "admin:x:4242:alice\n"
           "users:x:100:\n";
}

std::string groupFileWithoutAdmin()
{
    return "root:x:0:\n"
           "staff:x:50:\n"
           "users:x:100:\n";
}

std::string groupLine(const std::string &name, unsigned gid, unsigned members)
{
    std::string line = name + ":x:" + std::to_string(gid) + ":";
    char member[32];
    for (unsigned i = 0; i < members; ++i) {
        // Two members give "member0,member1": the comma precedes all but the first.
        std::snprintf(member, sizeof member, "%smember%u", i ? "," : "", i);
        line += member;
    }
    return line + "\n";
}

int useGroupFile(const std::string &dir, const std::string &text)
{
    const std::string file = dir + "/group";
    // The private namespace has to come before the bind, or the mount could show outside this
    // process.
    if (writeFile(file, text) != 0 || privateMounts() != 0 || bindOver(file, "/etc/group") != 0)
        return -1;
    return 0;
}

}
