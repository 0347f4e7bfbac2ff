/*
 * Checks a sparse array whose slots live in pages of 1024 that are made only when asked for or
 * written. The low ten bits of an index pick the slot and the bits above them pick the page
 * through a directory. The early tests pin when pages come to exist, and the last one compares
 * random reads and writes with a std::map.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "foundation/containers/BlockArray.h"

namespace {

TEST(BlockArrayTest, GettingAPageGrowsTheDirectoryAndZeroesThePage) {
  Utils::PagedTable table;
  auto* page = static_cast<uintptr_t*>(PagedTableGetPage(table, 5000));
  ASSERT_NE(page, nullptr);
  // The directory reaches just as far as the page asked for: 5000 >> 10 is 4, so it has five
  // entries.
  EXPECT_EQ(table.pageCount, 5u);
  EXPECT_EQ(5000u & 1023u, 904u);
  for (uint32_t i = 0; i < Utils::PagedTable::kSlotsPerPage; ++i) ASSERT_EQ(page[i], 0u) << i;
  for (uint32_t p = 0; p < 4; ++p) EXPECT_EQ(table.directory[p], nullptr) << "page " << p << " is made only on demand";
  page[904] = 0x1234;
  EXPECT_EQ(PagedTableGetPage(table, 4096), page);  // same page: 4096 >> 10 == 4
  EXPECT_EQ(PagedTablePeekPage(table, 5000), page);
  EXPECT_EQ(PagedTablePeekPage(table, 1024), nullptr);
  // Index 9000 falls on page 8, past the five entries, so peeking must give null without growing
  // the directory.
  EXPECT_EQ(PagedTablePeekPage(table, 9000), nullptr);
  EXPECT_EQ(table.pageCount, 5u);
  PagedTableFree(table);
  EXPECT_EQ(table.pageCount, 0u);
  EXPECT_EQ(table.directory, nullptr);
}

TEST(BlockArrayTest, ReadingAnUnmadeSlotGivesNullWithoutMakingIt) {
  BlockArray<int*> array;
  EXPECT_EQ(array.Get(123456), nullptr);
  EXPECT_EQ(array.PageCount(), 0u);
  int value = 5;
  ASSERT_TRUE(array.Set(2047, &value));
  EXPECT_EQ(array.PageCount(), 2u);
  EXPECT_EQ(array.Get(2047), &value);
  EXPECT_EQ(array.Get(2046), nullptr);
  array.Clear();
  EXPECT_EQ(array.Get(2047), nullptr);
}

TEST(BlockArrayTest, RandomSlotsMatchAMap) {
  std::mt19937 rng(3);
  BlockArray<uintptr_t> array;
  std::map<uint32_t, uintptr_t> model;
  for (int i = 0; i < 20000; ++i) {
    const uint32_t index = rng() % 40000;
    if (rng() % 2) {
      const uintptr_t value = rng();
      ASSERT_TRUE(array.Set(index, value));
      model[index] = value;
    } else {
      auto it = model.find(index);
      // A slot that was never written reads as zero, whether or not its page exists.
      ASSERT_EQ(array.Get(index), it == model.end() ? 0u : it->second);
    }
  }
  for (auto& [index, value] : model) ASSERT_EQ(*array.Slot(index), value);
}

}  // namespace
