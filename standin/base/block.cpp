#include "block.h"

#include "report.h"

namespace pt::perflib {

int allocate(Block &block, std::uint64_t size, const char *path)
{
    block.data = std::malloc(size > 0 ? size : 1);
    if (block.data == nullptr)
        return fail("out of memory reading %s", path);
    return 0;
}

}
