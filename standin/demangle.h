// C++ names as people read them, from the C++ runtime's own demangler.
// The runtime is loaded with dlopen only when a name is to be shown, so
// nothing of C++ loads when the library starts.
#pragma once

#include <cstddef>
#include <string_view>

namespace pt::perflib {

using DemangleFunction = char *(const char *name, char *buffer, size_t *length, int *status);

// The runtime's demangler while it is loaded; closed at scope exit.
struct Demangler {
    void *library = nullptr;
    DemangleFunction *demangle = nullptr;
    char *buffer = nullptr;   // from malloc, grown by the demangler
    size_t size = 0;

    Demangler() = default;
    Demangler(const Demangler &) = delete;
    Demangler &operator=(const Demangler &) = delete;
    ~Demangler();
};

// Loads the demangler. Where the runtime is missing, names stay as they
// are, without a message: the mangled name is still the right name.
void openDemangler(Demangler &demangler);

// `name` demangled, or `name` itself when it is not a C++ name or no
// demangler is loaded. Valid until the next call.
std::string_view demangled(Demangler &demangler, std::string_view name);

}
