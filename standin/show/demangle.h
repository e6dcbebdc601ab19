// C++ names as people read them, from the C++ runtime's own demangler,
// within a bound: a short mangled name can stand for an enormous one,
// and the runtime builds the whole of it before it returns. So the
// demangler runs in a child process of its own, which loads the runtime
// (nothing of C++ loads into the caller), under an address-space limit
// and a CPU-time limit for each name; a name it cannot finish within
// them, or whose demangled form is beyond the bound, stays mangled.
#pragma once

#include <cstddef>
#include <string_view>
#include <sys/types.h>

#include "base/block.h"
#include "base/fd.h"

namespace pt::perflib {

// The longest demangled form shown for a mangled name of `length`
// bytes: max(4 KiB, 4 × length).
size_t demangleBound(size_t length);

// What one round trip to the child takes: so many names, of so many
// bytes together. A longer name is not demangled.
inline constexpr size_t kBatchNames = 128;
inline constexpr size_t kBatchBytes = 64 * 1024;

// The child while it runs, and the latest answers; ended at scope exit.
struct Demangler {
    Fd socket;                  // to the child
    pid_t child = -1;
    bool unavailable = false;   // no runtime demangler here: names stay as they are
    Block answers;              // the latest batch's, one after another
    Block request;              // kBatchBytes and the headers

    Demangler() = default;
    Demangler(const Demangler &) = delete;
    Demangler &operator=(const Demangler &) = delete;
    ~Demangler();
};

struct Demangled {
    std::string_view name;   // valid until the next call
    bool demangled;          // false: `name` is the name as given
};

// Each of `names` demangled if its demangled form is at most its
// `limits` entry in bytes; otherwise, or when it is not a C++ name or
// there is no demangler, the name as given. At most kBatchNames names
// of kBatchBytes together, in one round trip; the child is started on
// the first C++ name, and again after one it could not finish.
void demangleWithin(Demangler &demangler, const std::string_view *names, const size_t *limits,
                    size_t count, Demangled *out);

// demangleWithin, each at the bound for its length.
void demangleAll(Demangler &demangler, const std::string_view *names, size_t count,
                 Demangled *out);

}
