// A root of the child's own, for paths the host may not have (/malvo).
#pragma once

#include <string>
#include <vector>

namespace pt::test {

// Moves the calling process into a private mount namespace whose root is
// `top`, an existing directory: each entry of the host's / is bound there,
// except those named in `own`, which stay as `top` holds them (or absent),
// so that what the process makes under them lands in `top` and nowhere on
// the host. Each absolute directory in `kept` is bound at its own path
// all the same, so that a build tree under an owned /var still runs.
// Returns 0 or -1.
int enterScratchRoot(const std::string &top, const std::vector<std::string> &own,
                     const std::vector<std::string> &kept = {});

}
