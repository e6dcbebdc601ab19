/*
 * Reads the boot ID from procfs and checks its exact textual form, so that the caller's BootId is
 * written only after a whole, well-formed read.
 */
#include "boot_id.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "base/fd.h"
#include "base/report.h"

namespace pt::perflib {
namespace {

constexpr const char *kBootIdFile = "/proc/sys/kernel/random/boot_id";

}

// The kernel's form: 8-4-4-4-12 lower-case hex digits.
bool bootIdShape(std::string_view text)
{
    if (text.size() != kBootIdLength)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

int readBootId(BootId &boot)
{
    // One byte more than the ID and its newline: a longer file reads as 38 bytes, not 37, and is
    // refused.
    char text[kBootIdLength + 2];
    // Stays -1 when the open fails, so that one message below covers both open and read.
    ssize_t n = -1;
    Fd file{open(kBootIdFile, O_RDONLY | O_CLOEXEC)};
    if (file.fd >= 0) {
        n = read(file.fd, text, sizeof text);
        file.reset();   // errno, which says why a read failed, stays
    }
    if (n < 0)
        return fail("cannot read %s: %s", kBootIdFile, std::strerror(errno));
    if (n != static_cast<ssize_t>(kBootIdLength + 1) || text[kBootIdLength] != '\n'
        || !bootIdShape({text, kBootIdLength}))
        return fail("%s does not hold a boot ID", kBootIdFile);
    std::memcpy(boot.text, text, kBootIdLength);
    boot.text[kBootIdLength] = '\0';
    return 0;
}

}
