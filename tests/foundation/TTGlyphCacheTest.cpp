/*
 * Checks a glyph cache with a fixed number of cells, where characters are looked up with Use,
 * placed with Claim and dropped with Forget. Reset sets the number of cells and comes before
 * everything else. A miss from Use leaves the character out, so Claim is a separate step, and each
 * test then looks up earlier characters to learn which one lost its cell.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/fonts/TTGlyphCache.h"

namespace {

TEST(TTGlyphCache, ACharacterKeepsItsCellAndCountsItsUses) {
  TTGlyphCache cache;
  cache.Reset(4);
  EXPECT_EQ(cache.Use('A'), TTGlyphCache::kNoCell);
  const uint32_t cell = cache.Claim('A');
  ASSERT_NE(cell, TTGlyphCache::kNoCell);
  EXPECT_EQ(cache.UseCount(cell), 1u);
  EXPECT_EQ(cache.Use('A'), cell);
  EXPECT_EQ(cache.Use('A'), cell);
  EXPECT_EQ(cache.UseCount(cell), 3u);
  EXPECT_EQ(cache.CharacterOf(cell), uint32_t{'A'});
}

TEST(TTGlyphCache, FreshCellsAreTakenBeforeAnyGlyphGivesWay) {
  TTGlyphCache cache;
  cache.Reset(3);
  std::set<uint32_t> cells;
  for (uint32_t c : {'a', 'b', 'c'}) cells.insert(cache.Claim(c));
  EXPECT_EQ(cells.size(), 3u);
  for (uint32_t c : {'a', 'b', 'c'}) EXPECT_NE(cache.Use(c), TTGlyphCache::kNoCell);
}

TEST(TTGlyphCache, WhenEveryCellIsUsedTheLeastUsedGlyphGivesWay) {
  TTGlyphCache cache;
  cache.Reset(3);
  const uint32_t a = cache.Claim('a');
  cache.Claim('b');
  cache.Claim('c');
  // Claiming counts as the first use, so these three calls leave 'a' at 3, 'c' at 2 and 'b' at 1.
  cache.Use('a');
  cache.Use('a');
  cache.Use('c');
  // 'b' has been used least: 'd' takes its cell.
  const uint32_t d = cache.Claim('d');
  ASSERT_NE(d, TTGlyphCache::kNoCell);
  EXPECT_EQ(cache.Use('b'), TTGlyphCache::kNoCell);
  EXPECT_EQ(cache.CharacterOf(d), uint32_t{'d'});
  // A stream of new characters keeps cycling through the least-used cell
  // while the popular glyph stays.
  for (uint32_t c = 0x100; c < 0x200; ++c) ASSERT_NE(cache.Claim(c), TTGlyphCache::kNoCell);
  // Each newcomer starts at one use, below 'c' with 2 and 'a' with 3, so the 256 claims replace
  // one another.
  EXPECT_EQ(cache.Use('a'), a);
}

TEST(TTGlyphCache, AmongEqualCountsTheOneUsedLongestAgoGivesWay) {
  TTGlyphCache cache;
  cache.Reset(2);
  cache.Claim('x');
  cache.Claim('y');
  cache.Claim('z');  // both counted once; 'x' waited longest
  EXPECT_EQ(cache.Use('x'), TTGlyphCache::kNoCell);
  EXPECT_NE(cache.Use('y'), TTGlyphCache::kNoCell);
}

TEST(TTGlyphCache, AForgottenCellIsClaimedNext) {
  TTGlyphCache cache;
  cache.Reset(3);
  cache.Claim('a');
  const uint32_t b = cache.Claim('b');
  // With two uses 'b' is ahead of 'a', and a third cell is still fresh. The forgotten cell must be
  // chosen before both of them.
  cache.Use('b');
  cache.Forget(b);
  EXPECT_FALSE(cache.HoldsGlyph(b));
  EXPECT_EQ(cache.Use('b'), TTGlyphCache::kNoCell);
  EXPECT_EQ(cache.Claim('q'), b);
}

TEST(TTGlyphCache, WithoutCellsNothingIsClaimed) {
  TTGlyphCache cache;
  cache.Reset(0);
  EXPECT_EQ(cache.Claim('a'), TTGlyphCache::kNoCell);
}

}  // namespace
