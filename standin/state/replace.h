// Changing a state file's name: a file replaced whole, a file removed,
// and the directory synced so that the change survives a power cut.
// Results as own_file.h says.
#pragma once

#include <string_view>
#include <sys/types.h>

namespace pt::perflib {

// Whether replaceFile syncs the new file and the directory.
enum class Sync { None, Full };

// Replaces `name` atomically: a new temporary file, written, synced and
// renamed over it, with `mode` whatever the umask. Run it under the
// exclusive lock, which guards the temporary's name.
[[nodiscard]] int replaceFile(int dirFd, const char *name, std::string_view content,
                              Sync sync = Sync::Full, mode_t mode = 0600);

// Removes `name`; a file that is already gone is no error. The removal
// is durable only once the directory is synced.
[[nodiscard]] int removeFile(int dirFd, const char *name);

// Syncs the state directory, so that removals in it survive a power cut.
// A failure's message ends with `consequence`, where one is given.
[[nodiscard]] int syncDirectory(int dirFd, const char *consequence = nullptr);

}
