/*
 * Vets names for the symbols file and removes that file.
 */
#include "symbol_file.h"

#include "replace.h"

namespace pt::perflib {

bool plainName(std::string_view name)
{
    if (name.empty() || name.size() > kNameMax)
        return false;
    // Bytes above 127 fail too, whether char is signed or not.
    for (char c : name)
        if (c <= ' ' || c > '~')
            return false;
    return true;
}

int removeSymbols(int dirFd)
{
    return removeFile(dirFd, kSymbolFile);
}

}
