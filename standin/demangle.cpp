#include "demangle.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace pt::perflib {

Demangler::~Demangler()
{
    std::free(buffer);
    if (library != nullptr)
        dlclose(library);
}

void openDemangler(Demangler &demangler)
{
    demangler.library = dlopen("libstdc++.so.6", RTLD_LAZY | RTLD_LOCAL);
    if (demangler.library != nullptr)
        demangler.demangle = reinterpret_cast<DemangleFunction *>(
            dlsym(demangler.library, "__cxa_demangle"));
}

std::string_view demangled(Demangler &demangler, std::string_view name)
{
    // Only "_Z" names are mangled; a C name such as "main" is its own.
    char text[512];
    if (demangler.demangle == nullptr || name.size() >= sizeof text || name.size() < 3
        || name[0] != '_' || name[1] != 'Z')
        return name;
    std::memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    size_t size = demangler.size;
    int status = 0;
    char *result = demangler.demangle(text, demangler.buffer, &size, &status);
    if (result == nullptr || status != 0)
        return name;
    // A buffer too small is replaced, and `size` is then the new one's.
    demangler.buffer = result;
    demangler.size = size;
    return result;
}

}
