/*
 * Checks that private_memory_bytes() reports a nonzero figure and that it grows when the process
 * allocates and writes a large block.
 */
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace brenvik::platform {
namespace {

TEST(PrivateMemory, FollowsMemoryTheProcessTouches) {
    auto before = private_memory_bytes();
    ASSERT_TRUE(before) << before.error().chain();
    EXPECT_GT(*before, 0u);

    constexpr size_t size = 64 << 20;
    auto block = std::make_unique<char[]>(size);
    // Writing to the block makes the system back its pages with memory; an allocation alone may
    // not count.
    std::memset(block.get(), 1, size);
    auto after = private_memory_bytes();
    ASSERT_TRUE(after);
    // One tenth is left as slack: of the 67108864 bytes, at least 60397977 must show up.
    EXPECT_GE(*after, *before + size * 9 / 10);
    EXPECT_EQ(block[size - 1], 1);
}

}  // namespace
}  // namespace brenvik::platform
