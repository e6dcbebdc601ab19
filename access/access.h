// Access checks: 0 means yes or allowed, -1 means no, refused or failed.
#pragma once

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 when the real user is root, else -1.
int pt_getUserLevel(void);

// 0 when the group named `group` has its ID among the first `count`
// entries of `list`.
int pt_chkGroupId(const char *group, const gid_t *list, int count);

// 0 when the group named `group` is among the process's supplementary groups.
int pt_checkGroup(const char *group);

// The admin check: a member of "admin", or root with no supplementary groups.
int pt_chkAccess(void);

#ifdef __cplusplus
}
#endif
