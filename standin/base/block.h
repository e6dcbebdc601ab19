// The one owner of memory from the C library's allocator: it frees what
// it holds when it goes, or hands it on by a move or release. The C
// library's, not operator new's: the stand-in does not load the C++
// runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace pt::perflib {

struct Block {
    void *data = nullptr;   // read freely; changed only through the functions below
    size_t size = 0;        // the bytes at `data`

    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    Block(Block &&other) : data(other.data), size(other.size)
    {
        other.data = nullptr;
        other.size = 0;
    }
    Block &operator=(Block &&other)
    {
        if (this != &other) {
            const size_t bytes = other.size;
            adopt(other.release(), bytes);
        }
        return *this;
    }
    ~Block() { std::free(data); }

    // Frees what is held and takes `owned`, `bytes` long, which came from
    // malloc, calloc or realloc: a buffer the C library handed back, too.
    void adopt(void *owned, size_t bytes)
    {
        std::free(data);
        data = owned;
        size = owned != nullptr ? bytes : 0;
    }

    // Gives the memory up to whoever frees it next.
    void *release()
    {
        void *const owned = data;
        data = nullptr;
        size = 0;
        return owned;
    }

    template <typename T>
    T *as() const
    {
        return static_cast<T *>(data);
    }
};

// The errno-style three: each returns 0, or -1 with errno set, says
// nothing, and on failure leaves `block` as it was.

// `size` bytes (at least one), in place of what `block` held.
[[nodiscard]] int allocateErrno(Block &block, size_t size);

// `count` times `each` bytes (at least one), zeroed, in place of what
// `block` held. The pages calloc maps fresh stay untouched until used.
[[nodiscard]] int allocateZeroedErrno(Block &block, size_t count, size_t each);

// `block` resized to `size` bytes (at least one), its first bytes kept.
[[nodiscard]] int resizeErrno(Block &block, size_t size);

// allocateErrno, with a message. Returns 0, or -1 after a message naming
// `path`, what the memory was for.
[[nodiscard]] int allocate(Block &block, std::uint64_t size, const char *path);

}
