/*
 * Allocates, fills and frees blocks of sizes from zero up to past 50 MiB, including both sides of
 * kLargeBlockMinimum.
 */
#include "platform/os/LargeBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(LargeBlock, BlocksOfEverySizeAreWholeAndAligned) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{4096}, kLargeBlockMinimum - 1, kLargeBlockMinimum,
                            (size_t{50} << 20) + 3}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<uint8_t*>(AllocateLargeBlock(size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    if (size > 0) {
      std::memset(block, 0xA5, size);
      EXPECT_EQ(block[0], 0xA5);
      EXPECT_EQ(block[size - 1], 0xA5);
    }
    // The block is freed with the size it was allocated with.
    FreeLargeBlock(block, size);
  }
  // Freeing null is allowed, whatever the size.
  FreeLargeBlock(nullptr, kLargeBlockMinimum);
}

}  // namespace
