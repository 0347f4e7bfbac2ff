#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "foundation/containers/GrowableBuffer.h"

namespace {

TEST(GrowableBufferTest, GrowsByTheStepOnceTheEndReachesTheCapacity) {
  GrowableBuffer buffer;
  ASSERT_TRUE(InitGrowableBuffer(buffer, 256));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data) % 4, 0u);
  GrowableBufferWriteU32(buffer, 0x11223344);
  EXPECT_EQ(buffer.capacity, 256u);
  EXPECT_EQ(buffer.length, 4u);
  buffer.position = 254;
  GrowableBufferWriteU32(buffer, 0xAABBCCDD);
  EXPECT_EQ(buffer.capacity, 258u + 256u);
  EXPECT_EQ(buffer.length, 258u);
  EXPECT_EQ(buffer.position, 258u);
  EXPECT_EQ(buffer.flags, 0u);
  // The old bytes came along, little-endian.
  EXPECT_EQ(buffer.data[0], 0x44);
  EXPECT_EQ(buffer.data[3], 0x11);
  EXPECT_EQ(buffer.data[254], 0xDD);
  EXPECT_EQ(buffer.data[257], 0xAA);
  // An end equal to the capacity grows too; a smaller end never shrinks.
  ResizeGrowableBuffer(buffer, 514);
  EXPECT_EQ(buffer.capacity, 770u);
  ResizeGrowableBuffer(buffer, 10);
  EXPECT_EQ(buffer.capacity, 770u);
  EXPECT_EQ(buffer.length, 514u);
}

// Room reserved keeps the bytes written so far and the length; a smaller
// room, or one a buffer without a block asks for, changes nothing.
TEST(GrowableBufferTest, ReservingRoomKeepsTheLengthAndTheBytes) {
  GrowableBuffer buffer;
  ASSERT_TRUE(InitGrowableBuffer(buffer, 8));
  GrowableBufferWriteU32(buffer, 0x11223344);
  ASSERT_TRUE(ReserveGrowableBuffer(buffer, 4096));
  EXPECT_EQ(buffer.capacity, 4096u);
  EXPECT_EQ(buffer.length, 4u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data) % 4, 0u);
  EXPECT_EQ(buffer.data[0], 0x44);
  EXPECT_EQ(buffer.data[3], 0x11);
  EXPECT_TRUE(ReserveGrowableBuffer(buffer, 16));
  EXPECT_EQ(buffer.capacity, 4096u);
  EXPECT_FALSE(ReserveGrowableBuffer(buffer, UINT32_MAX));
  EXPECT_EQ(buffer.flags, GrowableBuffer::kWriteFailed);
  EXPECT_EQ(buffer.capacity, 4096u);
  EXPECT_EQ(buffer.length, 4u);

  GrowableBuffer empty;
  EXPECT_FALSE(ReserveGrowableBuffer(empty, 16));
  EXPECT_EQ(empty.flags, GrowableBuffer::kWriteFailed);
  EXPECT_EQ(empty.data, nullptr);
}

TEST(GrowableBufferTest, ReadingPastTheLengthSetsTheReadBitAndKeepsTheValue) {
  GrowableBuffer buffer;
  ASSERT_TRUE(InitGrowableBuffer(buffer, 16));
  ResizeGrowableBuffer(buffer, 3);
  uint32_t out = 0x5A5A5A5A;
  GrowableBufferReadU32(buffer, out);
  EXPECT_EQ(out, 0x5A5A5A5Au);
  EXPECT_EQ(buffer.flags, GrowableBuffer::kReadPastEnd);
  EXPECT_EQ(buffer.position, 0u);
}

// A growth that cannot be had sets the write bit and leaves the length within
// the capacity, so no later read can run past the block.
TEST(GrowableBufferTest, FailedGrowthLeavesLengthWithinCapacity) {
  GrowableBuffer buffer;
  ASSERT_TRUE(InitGrowableBuffer(buffer, 64));
  GrowableBufferWriteU32(buffer, 7);
  buffer.position = UINT32_MAX - 64;  // growing to position + 4 + step overflows
  GrowableBufferWriteU32(buffer, 9);
  EXPECT_EQ(buffer.flags, GrowableBuffer::kWriteFailed);
  EXPECT_EQ(buffer.length, 4u);
  EXPECT_EQ(buffer.capacity, 64u);
  ResizeGrowableBuffer(buffer, UINT32_MAX - 1);
  EXPECT_EQ(buffer.length, 4u);
  EXPECT_EQ(buffer.capacity, 64u);

  uint32_t out = 0;
  GrowableBufferReadU32(buffer, out);  // the read is refused, not served out of bounds
  EXPECT_TRUE(buffer.flags & GrowableBuffer::kReadPastEnd);
  buffer.position = 0;
  GrowableBufferReadU32(buffer, out);
  EXPECT_EQ(out, 7u);
}

TEST(GrowableBufferTest, WritesAfterAFailureAreSkippedButAdvance) {
  GrowableBuffer buffer;
  ASSERT_TRUE(InitGrowableBuffer(buffer, 64));
  buffer.position = UINT32_MAX - 2;  // no room for 4 bytes at all
  GrowableBufferWriteU32(buffer, 1);
  EXPECT_EQ(buffer.position, UINT32_MAX - 2);  // does not wrap around
  buffer.position = 0;
  GrowableBufferWriteU32(buffer, 0xFFFFFFFF);
  EXPECT_EQ(buffer.position, 4u);
  EXPECT_EQ(buffer.length, 4u);
  EXPECT_EQ(buffer.data[0], 0u);  // not stored: the failure is sticky
  EXPECT_TRUE(ResetGrowableBuffer(buffer));
  EXPECT_EQ(buffer.flags, 0u);
  EXPECT_EQ(buffer.step, 64u);
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.position, 0u);
}

TEST(GrowableBufferTest, ABufferWithoutABlockRefusesWrites) {
  GrowableBuffer buffer;
  GrowableBufferWriteU32(buffer, 1);
  EXPECT_EQ(buffer.flags, GrowableBuffer::kWriteFailed);
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.capacity, 0u);
}

// Random writes, reads and seeks against a byte vector.
TEST(GrowableBufferTest, RandomOperationsMatchAByteVector) {
  std::mt19937 rng(99);
  for (uint32_t step : {0u, 4u, 7u, 1024u}) {
    SCOPED_TRACE(step);
    GrowableBuffer buffer;
    ASSERT_TRUE(InitGrowableBuffer(buffer, step));
    std::vector<uint8_t> model;
    uint32_t position = 0;
    for (int i = 0; i < 5000; ++i) {
      const unsigned op = rng() % 10;
      if (op < 5) {
        const uint32_t value = rng();
        GrowableBufferWriteU32(buffer, value);
        if (model.size() < position + 4) model.resize(position + 4);
        for (int k = 0; k < 4; ++k) model[position + k] = static_cast<uint8_t>(value >> (8 * k));
        position += 4;
      } else if (op < 8) {
        uint32_t out = 0xDEADBEEF;
        GrowableBufferReadU32(buffer, out);
        if (position + 4 <= model.size()) {
          const uint32_t expected = model[position] | model[position + 1] << 8 | model[position + 2] << 16 |
                                    static_cast<uint32_t>(model[position + 3]) << 24;
          ASSERT_EQ(out, expected);
          position += 4;
        } else {
          ASSERT_EQ(out, 0xDEADBEEFu);
          ASSERT_TRUE(buffer.flags & GrowableBuffer::kReadPastEnd);
          buffer.flags &= ~GrowableBuffer::kReadPastEnd;
        }
      } else {
        position = static_cast<uint32_t>(rng() % (model.size() + 8));
        buffer.position = position;
      }
      ASSERT_EQ(buffer.position, position);
      ASSERT_EQ(buffer.length, model.size());
      ASSERT_LE(buffer.length, buffer.capacity);
      ASSERT_EQ(buffer.flags & GrowableBuffer::kWriteFailed, 0u);
    }
    for (size_t k = 0; k < model.size(); ++k) ASSERT_EQ(buffer.data[k], model[k]) << k;
  }
}

}  // namespace
