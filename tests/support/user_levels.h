// Callers and whether each has the user level that runs commands: one
// table for pt_getUserLevel itself and for the front end's gate.
#pragma once

#include "credentials.h"
#include "group_db.h"

namespace pt::test {

struct UserLevelCase {
    const char *what;
    Credentials who;
    bool root;   // pt_getUserLevel() == 0
};

// Only the real uid counts: neither groups, "admin" among them, nor the
// effective uid.
inline const UserLevelCase kUserLevelCases[] = {
    {"root", {0, 0, 0, {}}, true},
    {"root in group root", {0, 0, 0, {0}}, true},
    {"root in other groups", {0, 0, 0, {kUsersGid, kStaffGid}}, true},
    {"real root, effective other", {0, 1000, 0, {}}, true},
    {"another user", {1000, 1000, 1000, {}}, false},
    {"another user in admin", {1000, 1000, 1000, {kAdminGid}}, false},
    {"another user with gid 0", {1000, 1000, 0, {0}}, false},
    {"set-uid root run by another user", {1000, 0, 1000, {}}, false},
};

}
