// Memory from malloc, released at scope exit.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace pt::perflib {

struct Block {
    void *data = nullptr;
    Block() = default;
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { std::free(data); }
};

// Takes `size` bytes (at least one) into `block`. Returns 0, or -1 after
// a message naming `path`, what the memory was for.
[[nodiscard]] int allocate(Block &block, std::uint64_t size, const char *path);

}
