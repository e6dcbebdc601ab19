// Group database fixtures, mounted over /etc/group in a child.
#pragma once

#include <string>

namespace pt::test {

inline constexpr unsigned kAdminGid = 4242;
inline constexpr unsigned kStaffGid = 50;
inline constexpr unsigned kUsersGid = 100;

// root, staff, admin (member alice) and users.
std::string groupFile();

// The same without "admin".
std::string groupFileWithoutAdmin();

// A group line with `members` members, about ten bytes each.
std::string groupLine(const std::string &name, unsigned gid, unsigned members);

// For use in a child: a private mount namespace whose /etc/group holds
// `text`, written under `dir`. Returns 0 or -1.
int useGroupFile(const std::string &dir, const std::string &text);

}
