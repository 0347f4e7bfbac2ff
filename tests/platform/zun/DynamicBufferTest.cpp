/*
 * Checks how DynamicBuffer keeps its room, the length of its data and its one read and write
 * position apart.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/zun/standard/DynamicBuffer.h"

namespace {

TEST(DynamicBuffer, WritesGrowAndReadsStopAtTheData) {
  Zun::DynamicBuffer b(0, 8);
  EXPECT_EQ(b.Size(), 8u);
  EXPECT_EQ(b.DataLength(), 0u);
  const std::string text(100, 'k');
  EXPECT_EQ(b.Write(text.data(), text.size()), 100u);
  EXPECT_GE(b.Size(), 100u);
  EXPECT_EQ(b.DataLength(), 100u);
  EXPECT_EQ(b.Position(), 100u);

  // From 96 only 4 of the 100 bytes are left, so an 8-byte read comes back short and the next one
  // gives 0.
  b.SetPosition(96);
  char out[8] = {};
  EXPECT_EQ(b.Read(out, sizeof out), 4u);
  EXPECT_EQ(b.Read(out, sizeof out), 0u);
  b.SetPosition(0);
  uint32_t words[30];
  // Thirty items are asked for, but 100 bytes hold 25 of 4 bytes.
  EXPECT_EQ(b.Read(words, 4, 30), 25u);  // whole items only
  EXPECT_EQ(b.Read(words, 4, 1), 0u);
}

TEST(DynamicBuffer, WritingPastTheDataFillsTheGapWithZeros) {
  Zun::DynamicBuffer b(0, 16);
  b.Write("ab", 2);
  // The data ends at 2, so the write at 6 has to zero bytes 2 to 5.
  b.SetPosition(6);
  b.Write("z", 1);
  EXPECT_EQ(b.DataLength(), 7u);
  EXPECT_EQ(std::memcmp(b.Data(), "ab\0\0\0\0z", 7), 0);
  b.SetPosition(1000);
  EXPECT_EQ(b.Position(), b.Size());  // clamped to the room
}

TEST(DynamicBuffer, AddLengthAndCleanKeepEachOtherApart) {
  // Starts with 3 zero bytes of data in room for 512.
  Zun::DynamicBuffer b(3, 512);
  EXPECT_EQ(b.DataLength(), 3u);
  EXPECT_EQ(b.Data()[0], 0);
  b.SetPosition(3);
  b.Write("xyz", 1, 3);
  b.AddLength(65536);
  EXPECT_EQ(b.Size(), 512u + 65536u);
  EXPECT_EQ(b.DataLength(), 6u);  // room only
  EXPECT_EQ(std::memcmp(b.Data() + 3, "xyz", 3), 0);
  b.Clean();
  EXPECT_EQ(b.DataLength(), 0u);
  EXPECT_EQ(b.Position(), 0u);
  EXPECT_EQ(b.Size(), 512u + 65536u);
  b.SetDataLength(2);
  EXPECT_EQ(b.Data()[0], 0);
}

}  // namespace
