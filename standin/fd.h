// A file descriptor, closed at scope exit.
#pragma once

#include <unistd.h>

namespace pt::perflib {

struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

}
