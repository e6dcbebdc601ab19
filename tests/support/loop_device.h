// Scratch ext4 file systems on loop devices, for what only a real file
// system shows: power cuts, freezes, whole-second time stamps.
#pragma once

#include <string>
#include <vector>

namespace pt::test {

// A loop device over `image`, detached when the last descriptor to it
// closes and nothing is mounted from it: even if the test dies. Returns
// that descriptor and names the device, or -1.
int attachLoop(const std::string &image, std::string &device);

// Makes a 32 MiB ext4 image at `image`, with `options` for mkfs.ext4.
// Returns 0 or -1.
int makeExt4Image(const std::string &image, const std::vector<std::string> &options = {});

// Makes a 32 MiB ext4 image at `image` with `options` for mkfs.ext4 and
// mounts it on `mnt`, in the caller's mount namespace (make it a private
// one first). Returns the loop device's descriptor, to close after the
// unmount, or -1.
int mountScratchExt4(const std::string &image, const std::string &mnt,
                     const std::vector<std::string> &options = {});

}
