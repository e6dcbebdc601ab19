// The one owner of a file descriptor: it closes what it holds when it
// goes, or hands it on by a move or release.
#pragma once

#include <cerrno>
#include <unistd.h>

namespace pt::perflib {

struct Fd {
    int fd = -1;   // read freely; changed only through reset and release

    Fd() = default;
    explicit Fd(int owned) : fd(owned) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) : fd(other.release()) {}
    Fd &operator=(Fd &&other)
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }

    // Gives the descriptor up, open, to whoever closes it next.
    int release()
    {
        const int owned = fd;
        fd = -1;
        return owned;
    }

    // Closes what is held and takes `owned`. What close could report is
    // a sync's to say, and every sync comes before it; errno is kept, so
    // that a failure's cause survives the close after it.
    void reset(int owned = -1)
    {
        if (fd >= 0) {
            const int error = errno;
            (void)close(fd);
            errno = error;
        }
        fd = owned;
    }

    // Closes now and says how it went: for a file just written, whose
    // write-back a network file system may report only here. Returns 0,
    // or -1 with errno set.
    [[nodiscard]] int closeErrno() { return close(release()); }
};

}
