// The memory owner: what it frees, and when, through the C library's
// allocator, which the link wraps here so that a test can see each free
// and make the next allocation fail.
#include "block.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "child.h"

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *data, size_t size);
void __real_free(void *data);
}

namespace {

// How many allocations from now on fail, as when memory runs out.
int failing = 0;

// The frees while `watching`, in order: addresses, never used again.
bool watching = false;
uintptr_t freed[8];
int freedCount = 0;

bool failNow()
{
    if (failing == 0)
        return false;
    --failing;
    errno = ENOMEM;
    return true;
}

}

// Nothing asked for comes back null, as the C library may give it, so
// that a block of size 0 is seen to ask for a byte.
extern "C" {
void *__wrap_malloc(size_t size)
{
    return size == 0 || failNow() ? nullptr : __real_malloc(size);
}
void *__wrap_calloc(size_t count, size_t size)
{
    return count == 0 || size == 0 || failNow() ? nullptr : __real_calloc(count, size);
}
void *__wrap_realloc(void *data, size_t size)
{
    return size == 0 || failNow() ? nullptr : __real_realloc(data, size);
}
void __wrap_free(void *data)
{
    if (watching && data != nullptr && freedCount < 8)
        freed[freedCount++] = reinterpret_cast<uintptr_t>(data);
    __real_free(data);
}
}

namespace {

using namespace pt::perflib;

void watch()
{
    freedCount = 0;
    watching = true;
}

using Addresses = std::vector<uintptr_t>;

uintptr_t address(const void *data)
{
    return reinterpret_cast<uintptr_t>(data);
}

// The frees since watch(), which ends the watch.
Addresses frees()
{
    watching = false;
    return {freed, freed + freedCount};
}

// A block of 16 bytes, 0 to 15.
void fill(Block &block)
{
    ASSERT_EQ(allocateErrno(block, 16), 0);
    for (int i = 0; i < 16; ++i)
        block.as<unsigned char>()[i] = static_cast<unsigned char>(i);
}

bool holdsFill(const Block &block, size_t bytes = 16)
{
    for (size_t i = 0; i < bytes; ++i)
        if (block.as<unsigned char>()[i] != i)
            return false;
    return true;
}

enum class Kind { plain, zeroed, resized };

struct Allocation {
    const char *name;
    Kind kind;
    int (*call)(Block &block);
};

const Allocation kAllocations[] = {
    {"allocateErrno", Kind::plain, [](Block &b) { return allocateErrno(b, 64); }},
    {"allocateZeroedErrno", Kind::zeroed, [](Block &b) { return allocateZeroedErrno(b, 8, 8); }},
    {"resizeErrno", Kind::resized, [](Block &b) { return resizeErrno(b, 64); }},
};

// Memory run out: -1, and what was held is still held, whole.
TEST(Block, AnAllocationThatFailsLeavesWhatWasHeld)
{
    for (const Allocation &a : kAllocations) {
        Block block;
        fill(block);
        void *const before = block.data;
        failing = 1;
        watch();
        const int result = a.call(block);
        const int error = errno;
        const Addresses gone = frees();
        failing = 0;
        EXPECT_EQ(result, -1) << a.name;
        EXPECT_EQ(error, ENOMEM) << a.name;
        EXPECT_TRUE(gone.empty()) << a.name;
        EXPECT_EQ(block.data, before) << a.name;
        EXPECT_EQ(block.size, 16u) << a.name;
        EXPECT_TRUE(holdsFill(block)) << a.name;
    }
}

// What was held goes, once, and the new memory is the size asked for;
// the zeroed is zero and the resized keeps its first bytes.
TEST(Block, AnAllocationReplacesWhatWasHeld)
{
    for (const Allocation &a : kAllocations) {
        Block block;
        fill(block);
        const uintptr_t before = address(block.data);
        // A freed chunk of the new size, left dirty for the next to reuse.
        void *dirty = std::malloc(64);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xAB, 64);
        std::free(dirty);
        watch();
        const int result = a.call(block);
        const Addresses gone = frees();
        ASSERT_EQ(result, 0) << a.name;
        EXPECT_EQ(block.size, 64u) << a.name;
        if (a.kind == Kind::resized) {
            EXPECT_TRUE(holdsFill(block)) << a.name;
            EXPECT_TRUE(gone.empty()) << a.name;   // realloc's to give back
            continue;
        }
        EXPECT_EQ(gone, Addresses{before}) << a.name;
        if (a.kind == Kind::zeroed) {
            for (size_t i = 0; i < 64; ++i)
                ASSERT_EQ(block.as<unsigned char>()[i], 0) << a.name << " at " << i;
        }
    }
}

// Zeroed memory from calloc: a large block's pages are not touched, so
// that a show's figures take room only for the names it meets.
TEST(Block, ALargeZeroedBlockLeavesItsPagesUntouched)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = 16384;   // 64 MiB of 4 KiB pages: mapped apart, fresh
    Block block;
    ASSERT_EQ(allocateZeroedErrno(block, pages, page), 0);
    ASSERT_EQ(block.size, pages * page);
    // The mapping starts on a page; the block, a header past it.
    auto *const start = reinterpret_cast<unsigned char *>(
        reinterpret_cast<uintptr_t>(block.data) / page * page);
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(start, (pages - 1) * page, resident.data()), 0) << std::strerror(errno);
    size_t touched = 0;
    for (size_t i = 0; i + 1 < pages; ++i)
        touched += resident[i] & 1;
    EXPECT_LT(touched, pages / 64);
}

// Size 0 still takes memory: a pointer the caller may hand on, and free.
TEST(Block, NothingAskedForIsStillSomething)
{
    const Allocation none[] = {
        {"allocateErrno", Kind::plain, [](Block &b) { return allocateErrno(b, 0); }},
        {"allocateZeroedErrno 0 of 8", Kind::zeroed, [](Block &b) { return allocateZeroedErrno(b, 0, 8); }},
        {"allocateZeroedErrno 8 of 0", Kind::zeroed, [](Block &b) { return allocateZeroedErrno(b, 8, 0); }},
        {"resizeErrno", Kind::resized, [](Block &b) { return resizeErrno(b, 0); }},
    };
    for (const Allocation &a : none) {
        Block block;
        ASSERT_EQ(a.call(block), 0) << a.name;
        EXPECT_NE(block.data, nullptr) << a.name;
        EXPECT_EQ(block.size, 0u) << a.name;
    }
}

// A move hands the memory on, and the one it came from frees nothing.
TEST(Block, AMoveHandsOnWithoutAFree)
{
    struct Case {
        const char *name;
        bool targetHolds;   // the target held memory of its own, which goes
        bool self;
    } cases[] = {
        {"into an empty block", false, false},
        {"into a holding block", true, false},
        {"into itself", false, true},
    };
    for (const Case &c : cases) {
        Block from;
        fill(from);
        void *const moved = from.data;
        Block target;
        if (c.targetHolds)
            fill(target);
        const uintptr_t old = address(target.data);
        watch();
        if (c.self) {
            Block &same = from;
            from = static_cast<Block &&>(same);
        } else {
            target = static_cast<Block &&>(from);
        }
        Addresses gone = frees();
        const Block &holder = c.self ? from : target;
        EXPECT_EQ(holder.data, moved) << c.name;
        EXPECT_EQ(holder.size, 16u) << c.name;
        EXPECT_TRUE(holdsFill(holder)) << c.name;
        if (!c.self) {
            EXPECT_EQ(from.data, nullptr) << c.name;
            EXPECT_EQ(from.size, 0u) << c.name;
        }
        EXPECT_EQ(gone, c.targetHolds ? Addresses{old} : Addresses{})
            << c.name;
    }
    Block from;
    fill(from);
    void *const moved = from.data;
    watch();
    const Block built(static_cast<Block &&>(from));
    EXPECT_TRUE(frees().empty());
    EXPECT_EQ(built.data, moved);
    EXPECT_EQ(built.size, 16u);
    EXPECT_EQ(from.data, nullptr);
    EXPECT_EQ(from.size, 0u);
}

// The end of a block frees what it holds, once; a release hands it out
// unfreed; an adopt frees what was held and takes the buffer given.
TEST(Block, WhatIsHeldIsFreedOnceAtTheEnd)
{
    uintptr_t held = 0;
    watch();
    {
        Block block;
        fill(block);
        held = address(block.data);
    }
    EXPECT_EQ(frees(), Addresses{held});

    Block released;
    fill(released);
    held = address(released.data);
    watch();
    void *const out = released.release();
    EXPECT_TRUE(frees().empty());
    EXPECT_EQ(address(out), held);
    EXPECT_EQ(released.data, nullptr);
    EXPECT_EQ(released.size, 0u);

    // The buffer released is adopted again, in place of another.
    Block adopter;
    fill(adopter);
    const uintptr_t replaced = address(adopter.data);
    watch();
    adopter.adopt(out, 16);
    EXPECT_EQ(frees(), Addresses{replaced});
    EXPECT_EQ(adopter.data, out);
    EXPECT_EQ(adopter.size, 16u);
    EXPECT_TRUE(holdsFill(adopter));

    // Nothing adopted has no size, whatever the size given.
    watch();
    const uintptr_t adopted = address(out);
    adopter.adopt(nullptr, 16);
    EXPECT_EQ(frees(), Addresses{adopted});
    EXPECT_EQ(adopter.size, 0u);
}

// allocate says what the memory was for; the block keeps what it held.
TEST(Block, AllocateSaysWhatItWasFor)
{
    const pt::test::Outcome outcome = pt::test::runInChild([] {
        Block block;
        if (allocateErrno(block, 8) != 0)
            return 2;
        void *const before = block.data;
        failing = 1;
        const int result = allocate(block, 64, "/some/symbols");
        failing = 0;
        if (block.data != before || block.size != 8)
            return 3;
        return result == -1 ? 0 : 1;
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "libpt: out of memory reading /some/symbols\n");
}

}
