// Opening a state file with the checks that every one gets: each open is
// O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, and a file is used only
// if it is a regular file with one link, owned by the effective user. A
// file made here is mode 0600 whatever the umask. Here and in the other
// state file headers (append.h, replace.h, reading.h), a 0 or -1 result
// gives its -1 after exactly one "libpt:" message naming the file and
// cause, unless it is said to be quiet; a result with more outcomes is
// an enum.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include "base/fd.h"

namespace pt::perflib {

// Added to every open. O_NONBLOCK: a FIFO planted in a file's place must
// not hang the call; the descriptor check then refuses it. O_NOCTTY: nor
// may a terminal become ours.
inline constexpr int kOwnOpen = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The one message for a failed `what` on `name`, with the cause `error`
// gives. Returns -1.
int cannot(const char *what, const char *name, int error);

// 0 when `st` is a file of ours: regular, one link, owned by the
// effective user; or else -1 after a message that ends with `outcome`.
[[nodiscard]] int checkStat(const struct stat &st, const char *name, const char *outcome = "refused");

// Opens `name` with `flags` into `file` and checks it; `st` is its status
// as checked. An absent file is an error too.
[[nodiscard]] int openOwn(int dirFd, const char *name, int flags, struct stat &st, Fd &file);

// How an open of a file that may be absent went.
enum class [[nodiscard]] Found {
    There,    // opened and checked
    Absent,   // not there, or removed between the open and the check; no message
    Failed,   // after a message
};

// Opens `name` with `flags` into `file` and checks it, as openOwn.
Found openOwnFile(int dirFd, const char *name, int flags, Fd &file);

// openOwnFile, with the file's status as it was checked.
Found openOwnFile(int dirFd, const char *name, int flags, struct stat &st, Fd &file);

// 0 when `fd` is still a file of ours under its name, as openOwn would
// find it: a removal or a second name changes the count of its links. A
// new file still to get its mode is left to openOwn too. Quiet: the
// caller opens the file again, which says what is wrong.
[[nodiscard]] int stillOurs(int fd, struct stat &st);

}
