/*
 * Makes ext4 images in plain files and mounts them through loop devices. mountScratchExt4 runs the
 * whole path: makeExt4Image sizes and formats the file, attachLoop claims a device for it, and the
 * mount follows. The returned descriptor is the caller's to close.
 */
#include "loop_device.h"

#include "child.h"
#include "credentials.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace pt::test {

int attachLoop(const std::string &image, std::string &device)
{
    const int backing = open(image.c_str(), O_RDWR | O_CLOEXEC);
    const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (backing < 0 || control < 0)
        return -1;
    int loop = -1;
    // Others may take the free device between the query and the claim.
    for (int attempt = 0; attempt < 20 && loop < 0; ++attempt) {
        const int n = ioctl(control, LOOP_CTL_GET_FREE);
        if (n < 0)
            break;
        device = "/dev/loop" + std::to_string(n);
        loop = open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0)
            continue;
        loop_config config{};
        config.fd = static_cast<unsigned int>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        // A failed claim gives up this descriptor, and the next pass asks for a free number again.
        if (ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
            close(loop);
            loop = -1;
        }
    }
    close(control);
    // The configured device holds its own reference to the image, so this descriptor can go.
    close(backing);
    return loop;
}

int makeExt4Image(const std::string &image, const std::vector<std::string> &options)
{
    std::vector<std::string> mkfs{"mkfs.ext4", "-q", "-F"};
    mkfs.insert(mkfs.end(), options.begin(), options.end());
    mkfs.push_back(image);
    // The size is set first, 32 << 20 = 33,554,432 bytes, because mkfs.ext4 fits the file system
    // to the file.
    return writeFile(image, "") == 0 && truncate(image.c_str(), 32 << 20) == 0
                   && runProgram("/sbin/mkfs.ext4", mkfs, {}).status == 0
               ? 0
               : -1;
}

int mountScratchExt4(const std::string &image, const std::string &mnt,
                     const std::vector<std::string> &options)
{
    if (makeExt4Image(image, options) != 0)
        return -1;
    std::string device;
    const int loop = attachLoop(image, device);
    if (loop >= 0 && mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0) {
        // With nothing mounted, closing the descriptor lets autoclear detach the device.
        close(loop);
        return -1;
    }
    return loop;
}

}
