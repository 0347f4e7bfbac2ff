#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/containers/FrameMemory.h"

namespace {

bool IsAligned(const void* p, uint32_t alignment) { return reinterpret_cast<uintptr_t>(p) % alignment == 0; }

struct OversizeCase {
  uint32_t size;
  uint32_t alignment;
};

// Requests that cannot fit one frame are served from a chunk of their own and
// leave the current frame where it was.
TEST(FrameMemoryTest, RequestsLargerThanAFrameGetAChunkOfTheirOwn) {
  const OversizeCase cases[] = {{2049, 1}, {2048, 4}, {2048, 2}, {100000, 16}};
  for (const OversizeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << "/" << c.alignment);
    Utils::FrameMemory arena;
    auto* before = static_cast<char*>(arena.AllocAligned(16, 1));
    void* big = arena.AllocAligned(c.size, c.alignment);
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(IsAligned(big, c.alignment));
    std::memset(big, 0xAB, c.size);  // the whole request is usable
    auto* after = static_cast<char*>(arena.AllocAligned(16, 1));
    EXPECT_EQ(after, before + 16);
    EXPECT_EQ(arena.Used(), 16u + (c.size + c.alignment - 1) + 16u);
    EXPECT_EQ(arena.Count(), 3u);
  }
}

TEST(FrameMemoryTest, AWholeFrameRequestFillsTheFrame) {
  Utils::FrameMemory arena;
  auto* whole = static_cast<char*>(arena.AllocAligned(2048, 1));
  ASSERT_NE(whole, nullptr);
  std::memset(whole, 1, 2048);
  auto* next = static_cast<char*>(arena.AllocAligned(1, 1));
  ASSERT_NE(next, nullptr);
  EXPECT_TRUE(next < whole || next >= whole + 2048);
}

TEST(FrameMemoryTest, TheFullAlignmentSlackIsCountedEvenWhenUnused) {
  Utils::FrameMemory arena;
  auto* start = static_cast<char*>(arena.AllocAligned(1, 1));
  ASSERT_NE(arena.AllocAligned(4, 8), nullptr);  // reserves 4 + 7 bytes
  EXPECT_EQ(arena.Used(), 12u);
  auto* third = static_cast<char*>(arena.AllocAligned(1, 1));
  EXPECT_EQ(third, start + 12);
  // Exactly the rest of the frame still fits; one byte more goes elsewhere.
  auto* rest = static_cast<char*>(arena.AllocAligned(2048 - 13, 1));
  EXPECT_EQ(rest, start + 13);
  auto* other = static_cast<char*>(arena.AllocAligned(1, 1));
  EXPECT_TRUE(other < start || other >= start + 2048);
}

TEST(FrameMemoryTest, InvalidAlignmentGivesNull) {
  Utils::FrameMemory arena;
  EXPECT_EQ(arena.AllocAligned(8, 0), nullptr);
  EXPECT_EQ(arena.AllocAligned(8, 3), nullptr);
  EXPECT_EQ(arena.Count(), 0u);
}

TEST(FrameMemoryTest, CopyStringCopiesTextsOfAnyLength) {
  Utils::FrameMemory arena(256);
  EXPECT_EQ(arena.CopyString(nullptr), nullptr);
  const std::string shortText = "libraries/core.gsl";
  const std::string longPath = std::string(300, 'x') + "/name.gsl";  // longer than a frame
  char* a = arena.CopyString(shortText.c_str());
  char* b = arena.CopyString(longPath.c_str());
  char* empty = arena.CopyString("");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(a, shortText);
  EXPECT_EQ(b, longPath);
  EXPECT_STREQ(empty, "");
}

TEST(FrameMemoryTest, AClearedArenaHandsOutNothing) {
  Utils::FrameMemory arena;
  ASSERT_NE(arena.AllocAligned(10, 4), nullptr);
  arena.Clear();
  EXPECT_EQ(arena.FrameSize(), 0u);
  EXPECT_EQ(arena.Used(), 0u);
  EXPECT_EQ(arena.Count(), 0u);
  EXPECT_EQ(arena.AllocAligned(1, 1), nullptr);
  EXPECT_EQ(arena.AllocAligned(5000, 1), nullptr);
  EXPECT_EQ(arena.CopyString("text"), nullptr);
}

// Random sizes and alignments: every block is aligned, keeps its own bytes
// (no overlap) and lies wholly in memory the arena owns (ASan checks that).
TEST(FrameMemoryTest, RandomAllocationsAreAlignedAndDisjoint) {
  std::mt19937 rng(77);
  for (uint32_t frameSize : {256u, 2048u}) {
    Utils::FrameMemory arena(frameSize);
    struct Block {
      unsigned char* p;
      uint32_t size;
      unsigned char fill;
    };
    std::vector<Block> blocks;
    uint64_t used = 0;
    for (int i = 0; i < 4000; ++i) {
      const uint32_t alignment = 1u << (rng() % 5);
      const uint32_t size = rng() % 16 == 0 ? frameSize + rng() % 3000 : rng() % 200;
      auto* p = static_cast<unsigned char*>(arena.AllocAligned(size, alignment));
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(IsAligned(p, alignment));
      const auto fill = static_cast<unsigned char>(i);
      std::memset(p, fill, size);
      blocks.push_back({p, size, fill});
      used += size + alignment - 1;
    }
    EXPECT_EQ(arena.Used(), used);
    EXPECT_EQ(arena.Count(), blocks.size());
    for (const Block& b : blocks)
      for (uint32_t k = 0; k < b.size; ++k) ASSERT_EQ(b.p[k], b.fill);
  }
}

}  // namespace
