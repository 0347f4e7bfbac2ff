#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "foundation/containers/BlockMemory.h"

namespace {

constexpr uint32_t kA = Utils::BlockMemory::kAlignment;

struct ShapeCase {
  uint32_t itemSize, itemsPerBlock;
  uint32_t expectSize, expectItems;
};

TEST(BlockMemoryTest, InitialiseRoundsItemCountAndSize) {
  const ShapeCase cases[] = {
      {4, 40, kA, 64},
      {5, 32, kA, 32},
      {kA, 1, kA, 32},
      {112, 256, 112, 256},
      {68, 4096, (68 + kA - 1) / kA * kA, 4096},
      {kA + 1, 33, 2 * kA, 64},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.itemSize << " x " << c.itemsPerBlock);
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Initialise(0, c.itemSize, c.itemsPerBlock));
    EXPECT_EQ(pool.ItemSize(), c.expectSize);
    EXPECT_EQ(pool.ItemsPerBlock(), c.expectItems);
    EXPECT_EQ(pool.BlockCount(), 0u);
  }
}

TEST(BlockMemoryTest, InitialiseRefusesEmptyOrOversizedShapes) {
  Utils::BlockMemory pool;
  EXPECT_FALSE(pool.Initialise(0, 0, 32));
  EXPECT_FALSE(pool.Initialise(0, 16, 0));
  EXPECT_FALSE(pool.Initialise(0, 0x10000000, 64));
  EXPECT_EQ(pool.Alloc(), nullptr);
}

// Items come from the highest bitmap word with a free item, lowest item first.
TEST(BlockMemoryTest, AllocationOrderFollowsTheBitmapScan) {
  Utils::BlockMemory pool;
  ASSERT_TRUE(pool.Initialise(0, 16, 64));
  std::vector<char*> items;
  for (int i = 0; i < 64; ++i) items.push_back(static_cast<char*>(pool.Alloc()));
  const char* base = *std::min_element(items.begin(), items.end());
  for (int i = 0; i < 64; ++i) {
    const int expected = i < 32 ? 32 + i : i - 32;
    EXPECT_EQ((items[i] - base) / 16, expected) << "allocation " << i;
  }
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_NE(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.BlockCount(), 2u);
}

// A growing pool's blocks double from the first count up to the block size;
// a first count that is no multiple of 32 gives exactly that many items.
TEST(BlockMemoryTest, GrowingBlocksDoubleUpToTheBlockSize) {
  struct Case {
    uint32_t first;
    std::vector<uint32_t> blockItems;  // what each new block holds
  };
  const Case cases[] = {
      {5, {5, 10, 20, 40, 64, 64}},
      {8, {8, 16, 32, 64, 64}},
      {40, {40, 64, 64}},
      {64, {64, 64}},
      {0, {64, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Initialise(0, 16, 64, c.first));
    std::vector<char*> items;
    for (size_t block = 0; block < c.blockItems.size(); ++block) {
      for (uint32_t i = 0; i < c.blockItems[block]; ++i) {
        items.push_back(static_cast<char*>(pool.Alloc()));
        ASSERT_NE(items.back(), nullptr);
        ASSERT_EQ(pool.BlockCount(), block + 1) << "item " << i;
      }
    }
    EXPECT_EQ(pool.InUse(), items.size());
    // Every item is its own, and every one goes back once.
    std::vector<char*> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (char* item : items) ASSERT_TRUE(pool.Free(item));
    for (char* item : items) ASSERT_FALSE(pool.Free(item));
    EXPECT_EQ(pool.InUse(), 0u);
  }
}

TEST(BlockMemoryTest, BadFreesReturnFalseAndChangeNothing) {
  Utils::BlockMemory pool;
  ASSERT_TRUE(pool.Initialise(0, 16, 32));
  auto* a = static_cast<char*>(pool.Alloc());
  auto* b = static_cast<char*>(pool.Alloc());
  int local = 0;
  EXPECT_FALSE(pool.Free(&local));
  EXPECT_FALSE(pool.Free(nullptr));
  EXPECT_FALSE(pool.Free(a + 1));  // inside an item
  EXPECT_EQ(pool.InUse(), 2u);
  EXPECT_TRUE(pool.Free(a));
  EXPECT_FALSE(pool.Free(a));  // second free of the same item
  EXPECT_EQ(pool.InUse(), 1u);
  EXPECT_TRUE(pool.Free(b));
  EXPECT_EQ(pool.InUse(), 0u);
}

// An emptied block goes only when the other blocks have more than keepFree
// free items, whatever the blocks' sizes: three blocks of 32, or of 8, 16
// and 32 in a growing pool; some items of the first are freed, then one
// block empties.
TEST(BlockMemoryTest, EmptiedBlockIsReleasedOnlyPastKeepFree) {
  struct Case {
    uint32_t firstBlockItems;
    int items;             // three blocks' worth
    int freedInFirst;      // items 0 .. freedInFirst - 1
    int emptiedFrom, emptiedTo;  // every item of one block
    uint32_t keepFree;
    uint32_t expectBlocks;
  };
  const Case cases[] = {
      {0, 96, 16, 64, 96, 15, 2},  {0, 96, 16, 64, 96, 16, 3},  {0, 96, 16, 64, 96, 100, 3},
      {8, 56, 4, 8, 24, 3, 2},     {8, 56, 4, 8, 24, 4, 3},     {8, 56, 4, 24, 56, 3, 2},
      {8, 56, 4, 24, 56, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstBlockItems << " first, keep " << c.keepFree << ", empty "
                                    << c.emptiedFrom);
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Initialise(c.keepFree, 8, 32, c.firstBlockItems));
    std::vector<void*> items;
    for (int i = 0; i < c.items; ++i) items.push_back(pool.Alloc());
    ASSERT_EQ(pool.BlockCount(), 3u);
    for (int i = 0; i < c.freedInFirst; ++i) ASSERT_TRUE(pool.Free(items[i]));
    for (int i = c.emptiedFrom; i < c.emptiedTo; ++i) ASSERT_TRUE(pool.Free(items[i]));
    EXPECT_EQ(pool.BlockCount(), c.expectBlocks);
    EXPECT_EQ(pool.InUse(), static_cast<uint32_t>(c.items - c.freedInFirst - (c.emptiedTo - c.emptiedFrom)));
  }
}

TEST(BlockMemoryTest, ResetKeepsOneEmptyBlockAndClearNeedsInitialise) {
  Utils::BlockMemory pool;
  ASSERT_TRUE(pool.Initialise(1000, 8, 32));
  for (int i = 0; i < 100; ++i) pool.Alloc();
  ASSERT_EQ(pool.BlockCount(), 4u);
  pool.Reset();
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(pool.InUse(), 0u);
  for (int i = 0; i < 32; ++i) ASSERT_NE(pool.Alloc(), nullptr);
  EXPECT_EQ(pool.BlockCount(), 1u);
  pool.Clear();
  EXPECT_EQ(pool.BlockCount(), 0u);
  EXPECT_EQ(pool.Alloc(), nullptr);
}

// Random allocations and frees against a map of live items: items are
// distinct, aligned and keep their bytes; bad frees are refused; with
// keepFree 0 a fully freed pool is down to one block.
TEST(BlockMemoryTest, RandomOperationsMatchAModel) {
  std::mt19937 rng(2024);
  struct Shape {
    uint32_t itemSize;
    uint32_t firstBlockItems;
  };
  for (const Shape shape : {Shape{4, 0}, Shape{24, 0}, Shape{112, 0}, Shape{24, 3}, Shape{112, 17}}) {
    const uint32_t itemSize = shape.itemSize;
    Utils::BlockMemory pool;
    ASSERT_TRUE(pool.Initialise(0, itemSize, 40, shape.firstBlockItems));
    std::map<unsigned char*, unsigned char> live;  // item -> fill byte
    std::vector<unsigned char*> freed;
    for (int step = 0; step < 30000; ++step) {
      const unsigned op = rng() % 100;
      if (op < 55 || live.empty()) {
        auto* p = static_cast<unsigned char*>(pool.Alloc());
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % kA, 0u);
        ASSERT_EQ(live.count(p), 0u);
        const auto fill = static_cast<unsigned char>(step);
        std::memset(p, fill, pool.ItemSize());
        live[p] = fill;
      } else if (op < 95) {
        auto it = live.begin();
        std::advance(it, rng() % live.size());
        for (uint32_t k = 0; k < pool.ItemSize(); ++k) ASSERT_EQ(it->first[k], it->second);
        ASSERT_TRUE(pool.Free(it->first));
        freed.push_back(it->first);
        live.erase(it);
      } else if (!freed.empty()) {
        unsigned char* p = freed[rng() % freed.size()];
        if (!live.count(p)) {
          ASSERT_FALSE(pool.Free(p));
        }
      }
      ASSERT_EQ(pool.InUse(), live.size());
      if (freed.size() > 1000) freed.clear();
    }
    for (auto& [p, fill] : live) ASSERT_TRUE(pool.Free(p));
    EXPECT_EQ(pool.InUse(), 0u);
    EXPECT_EQ(pool.BlockCount(), 1u);
  }
}

}  // namespace
