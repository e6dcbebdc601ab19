// Group membership checks. Each group list comes from the allocator and
// goes back before the function returns.
#include "access.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <span>
#include <unistd.h>

namespace {

constexpr const char *kAdminGroup = "admin";

// The scratch area a lookup tries first, and the most it grows to: with
// the files backend an oversized entry anywhere before the wanted one
// also fails a small area.
constexpr size_t kScratch = 2048;
constexpr size_t kScratchLimit = 16u << 20;

// A malloc'd block, released at scope exit.
template <typename T>
struct Owned {
    T *ptr;
    explicit Owned(T *p) : ptr(p) {}
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { std::free(ptr); }
};

// A list for `count` group IDs; none for a count that is not positive.
gid_t *newGroupList(int count)
{
    if (count <= 0)
        return nullptr;
    return static_cast<gid_t *>(std::malloc(static_cast<size_t>(count) * sizeof(gid_t)));
}

int contains(std::span<const gid_t> ids, gid_t wanted)
{
    for (gid_t id : ids)
        if (id == wanted)
            return 0;
    return -1;
}

int lookupGid(const char *group, gid_t *gid)
{
    struct group entry;
    struct group *found = nullptr;
    char scratch[kScratch];
    int error = getgrnam_r(group, &entry, scratch, sizeof scratch, &found);
    for (size_t size = 2 * kScratch; error == ERANGE && size <= kScratchLimit; size *= 2) {
        Owned<char> larger(static_cast<char *>(std::malloc(size)));
        if (larger.ptr == nullptr)
            return -1;
        error = getgrnam_r(group, &entry, larger.ptr, size, &found);
    }
    if (error != 0 || found == nullptr)
        return -1;
    *gid = entry.gr_gid;
    return 0;
}

}

extern "C" int pt_chkGroupId(const char *group, const gid_t *list, int count)
{
    if (group == nullptr)
        return -1;
    const struct group *entry = getgrnam(group);
    if (entry == nullptr)
        return -1;
    if (count <= 0 || list == nullptr)
        return -1;
    return contains({list, static_cast<size_t>(count)}, entry->gr_gid);
}

extern "C" int pt_checkGroup(const char *group)
{
    const int count = getgroups(0, nullptr);
    gid_t gid;
    if (group == nullptr || lookupGid(group, &gid) != 0)
        return -1;
    if (count <= 0)
        return -1;
    Owned<gid_t> ids(newGroupList(count));
    if (ids.ptr == nullptr)
        return -1;
    const int filled = getgroups(count, ids.ptr);
    if (filled < 0)
        return -1;
    return contains({ids.ptr, static_cast<size_t>(filled)}, gid);
}

extern "C" int pt_chkAccess(void)
{
    const int count = getgroups(0, nullptr);
    if (count == 0)
        return getuid() == 0 ? 0 : -1;

    Owned<gid_t> ids(newGroupList(count));
    if (ids.ptr == nullptr) {
        std::puts("chkAccess:cannot allocate memory for groups");
        return -1;
    }
    const int filled = getgroups(count, ids.ptr);
    if (filled <= 0) {
        std::puts("chkAccess:function getgroups fails");
        return -1;
    }
    if (pt_chkGroupId(kAdminGroup, ids.ptr, filled) != 0)
        return -1;
    return 0;
}
