/*
 * Fills a Block from malloc, calloc or realloc, testing the result before the block is touched.
 */
#include "block.h"

#include "report.h"

namespace pt::perflib {

int allocateErrno(Block &block, size_t size)
{
    // malloc(0) may return null, which would pass for a failure, so one byte is requested instead.
    void *const got = std::malloc(size > 0 ? size : 1);
    if (got == nullptr)
        return -1;
    block.adopt(got, size);
    return 0;
}

int allocateZeroedErrno(Block &block, size_t count, size_t each)
{
    // calloc checks that count times each fits.
    void *const got = count > 0 && each > 0 ? std::calloc(count, each) : std::calloc(1, 1);
    if (got == nullptr)
        return -1;
    block.adopt(got, count * each);
    return 0;
}

int resizeErrno(Block &block, size_t size)
{
    void *const got = std::realloc(block.data, size > 0 ? size : 1);
    if (got == nullptr)
        return -1;
    // realloc has freed the old memory or kept it as `got`.
    block.release();
    // Without the release, adopt would free the old pointer, which realloc has already freed or
    // returned as `got`.
    block.adopt(got, size);
    return 0;
}

int allocate(Block &block, std::uint64_t size, const char *path)
{
    if (allocateErrno(block, size) != 0)
        return fail("out of memory reading %s", path);
    return 0;
}

}
