/*
 * Checks that the packed heaps hand out aligned blocks that do not overlap, reuse freed ones and
 * keep an exact count of blocks in use. PackedHeap is used from one thread, and PackedHeapMP is
 * shared by several without outside locking. Blocks are filled with known bytes and read back
 * later, so an overlap shows up as a changed byte.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/zun/standard/PackedHeap.h"

namespace {

TEST(PackedHeap, BlocksAreAlignedDistinctAndRecycled) {
  Zun::PackedHeap heap("#GSMachine");
  EXPECT_STREQ(heap.Name(), "#GSMachine");
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (size_t size : {0u, 1u, 15u, 16u, 17u, 100u, 1000u, 1009u, 4096u, 10000u}) {
    auto* p = static_cast<unsigned char*>(heap.Alloc(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    // The fill comes from the size, for example 1009 & 0xFF = 241, and is checked only after all
    // blocks exist, so a later block that reaches into an earlier one is caught.
    std::memset(p, static_cast<int>(size & 0xFF), size);
    blocks.emplace_back(p, size);
  }
  EXPECT_EQ(heap.BlocksInUse(), blocks.size());
  for (const auto& [p, size] : blocks)
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(p[i], size & 0xFF) << "block of " << size << " was overwritten";

  void* small = blocks[5].first;  // 100 bytes
  heap.Free(small);
  // This has to come before the next Alloc, which hands the same address out again.
  heap.Free(small);  // a second free is ignored
  heap.Free(nullptr);
  EXPECT_EQ(heap.BlocksInUse(), blocks.size() - 1);
  EXPECT_EQ(heap.Alloc(100), small);  // the same size class takes it again
  // The recycled block is still listed at index 5, so this loop frees it too and the count reaches
  // 0.
  for (const auto& [p, size] : blocks) heap.Free(p);
  EXPECT_EQ(heap.BlocksInUse(), 0u);
}

TEST(PackedHeap, PagesHoldManySmallBlocks) {
  Zun::PackedHeap heap("#BlockArray", 4096);
  for (int i = 0; i < 1000; ++i) heap.Alloc(48);  // 64 bytes with the header
  // At 64 bytes a block, a 4096-byte page holds at most 64. Even at 63 a page, 1000 blocks fit in
  // 16 pages.
  EXPECT_LE(heap.PageCount(), 16u);
}

TEST(PackedHeapMP, ServesSeveralThreads) {
  Zun::PackedHeapMP heap("#BlockArray");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&heap, t] {
      std::vector<unsigned char*> mine;
      for (int i = 0; i < 2000; ++i) {
        auto* p = static_cast<unsigned char*>(heap.Alloc(static_cast<size_t>(16 + (i % 7) * 24)));
        p[0] = static_cast<unsigned char>(t);
        mine.push_back(p);
        // Freeing the oldest block on every third turn mixes frees with allocations of seven
        // sizes, from 16 to 160 bytes.
        if (i % 3 == 0) {
          heap.Free(mine.front());
          mine.erase(mine.begin());
        }
      }
      for (unsigned char* p : mine) {
        EXPECT_EQ(p[0], t);
        heap.Free(p);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(heap.BlocksInUse(), 0u);
}

}  // namespace
