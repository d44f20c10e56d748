#include "platform/Allocator.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// Bytes the allocator holds in blocks that have a mapping of their own.
std::size_t mappedBytes()
{
    return mallinfo2().hblkhd;
}

// Through a volatile pointer, so the compiler cannot leave out an allocation it sees freed.
void* volatile g_block = nullptr;

void* touched(std::size_t size)
{
    g_block = std::malloc(size);
    if (g_block)
        std::memset(g_block, 1, size);
    return g_block;
}

} // namespace

// After a large block is freed, the allocator's moving limit would keep blocks of a few MiB in
// the heap, where every realloc step copies them; with the fixed limit they keep mappings of
// their own, and a growing one is remapped.
TEST(AllocatorTest, BlocksAboveTheLimitKeepTheirOwnMappingAfterLargeFrees)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator does not take the setting";
#else
    ASSERT_TRUE(Allocator::useFixedMapThreshold());
    // What moves the limit up: a freed block with a mapping of its own.
    std::free(touched(8u << 20));

    const std::size_t before = mappedBytes();
    void* block = touched(Allocator::kMapThreshold + (256u << 10));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(mappedBytes(), before + Allocator::kMapThreshold);

    // Growing it, as a library's table grows, keeps it mapped.
    block = std::realloc(block, 3 * Allocator::kMapThreshold);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(mappedBytes(), before + 3 * Allocator::kMapThreshold);
    std::free(block);

    // Small blocks still come from the heap.
    const std::size_t small = mappedBytes();
    void* little = touched(64u << 10);
    EXPECT_EQ(mappedBytes(), small);
    std::free(little);
#endif
}
