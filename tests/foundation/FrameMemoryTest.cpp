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

// A growing arena's frames double from the first size up to the frame size;
// a request past the next frame's size gets a frame that holds it, and one
// past the frame size a chunk of its own.
TEST(FrameMemoryTest, GrowingFramesDoubleUpToTheFrameSize) {
  Utils::FrameMemory arena(4096, 256);
  EXPECT_EQ(arena.FrameSize(), 4096u);
  // Byte after byte: each frame is used to its end before the next one.
  std::vector<size_t> runs;
  char* last = nullptr;
  for (int i = 0; i < 256 + 512 + 1024 + 2048 + 4096 + 4096; ++i) {
    auto* p = static_cast<char*>(arena.AllocAligned(1, 1));
    ASSERT_NE(p, nullptr);
    *p = 1;
    if (last && p == last + 1) ++runs.back();
    else runs.push_back(1);
    last = p;
  }
  EXPECT_EQ(runs, (std::vector<size_t>{256, 512, 1024, 2048, 4096, 4096}));

  Utils::FrameMemory sized(4096, 256);
  auto* first = static_cast<char*>(sized.AllocAligned(1000, 1));  // a frame of 1024
  ASSERT_NE(first, nullptr);
  std::memset(first, 2, 1000);
  auto* rest = static_cast<char*>(sized.AllocAligned(24, 1));
  EXPECT_EQ(rest, first + 1000);
  auto* chunk = static_cast<char*>(sized.AllocAligned(4097, 1));
  ASSERT_NE(chunk, nullptr);
  std::memset(chunk, 3, 4097);
  auto* next = static_cast<char*>(sized.AllocAligned(2048, 1));  // the frame after 1024
  ASSERT_NE(next, nullptr);
  std::memset(next, 4, 2048);
  EXPECT_EQ(sized.Used(), 1000u + 24 + 4097 + 2048);
  EXPECT_EQ(sized.Count(), 4u);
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
  struct Shape {
    uint32_t frameSize;
    uint32_t firstFrameSize;
  };
  for (const Shape shape : {Shape{256, 0}, Shape{2048, 0}, Shape{2048, 64}, Shape{65536, 1000}}) {
    const uint32_t frameSize = shape.frameSize;
    Utils::FrameMemory arena(frameSize, shape.firstFrameSize);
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
