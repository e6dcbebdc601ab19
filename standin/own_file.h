// Opening a state file with the checks that every one gets: each open is
// O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, and a file is used only
// if it is a regular file with one link, owned by the effective user. A
// file made here is mode 0600 whatever the umask. Every function here
// and in the other state file headers (append.h, replace.h, reading.h)
// returns 0 or -1; a -1 comes after exactly one "libpt:" message naming
// the file and cause.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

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

// Opens `name` with `flags` and checks it; `st` is its status as
// checked. Returns the descriptor, or -1 after a message.
int openOwn(int dirFd, const char *name, int flags, struct stat &st);

// Opens `name` with `flags` (O_NOFOLLOW and the rest are added) and
// checks it as every state file is checked. Returns the descriptor;
// kGone, without a message, when it is absent or was removed between
// the open and the check; or -1 after a message.
inline constexpr int kGone = -2;
[[nodiscard]] int openOwnFile(int dirFd, const char *name, int flags);

// openOwnFile, with the file's status as it was checked.
int openOwnStat(int dirFd, const char *name, int flags, struct stat &st);

// 0 when `fd` is still a file of ours under its name, as openOwn would
// find it: a removal or a second name changes the count of its links. A
// new file still to get its mode is left to openOwn too. Quiet: the
// caller opens the file again, which says what is wrong.
[[nodiscard]] int stillOurs(int fd, struct stat &st);

}
