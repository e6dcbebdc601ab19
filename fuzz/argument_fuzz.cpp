// The argument conversion against a straightforward reference.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "argument.h"
#include "reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    // What argv can carry: the bytes up to the first NUL.
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (pt::argumentValue(text.c_str()) != referenceValue(text.c_str()))
        std::abort();
    return 0;
}
