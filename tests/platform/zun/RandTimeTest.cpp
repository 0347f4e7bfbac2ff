/*
 * Checks the random generator's fixed sequences and range limits, and the clock that tests can
 * replace. Generators with equal seeds run in step until one is reseeded. The fake clock applies
 * only within its scope, after which Time reads the real one again.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/zun/standard/Rand.h"
#include "platform/zun/standard/Time.h"
#include "platform/zun/testkit/FakeClock.h"

namespace {

TEST(Rand, SameSeedSameSequenceOnEveryMachine) {
  // Both take the default seed, so they must agree draw by draw.
  Zun::Rand a, b;
  std::vector<int> first;
  for (int i = 0; i < 8; ++i) {
    first.push_back(a.NextInt(0, 35));
    EXPECT_EQ(first.back(), b.NextInt(0, 35));
  }
  // Pinned: the algorithm is ours, so these never change between builds.
  EXPECT_EQ(first, (std::vector<int>{24, 9, 27, 6, 11, 34, 20, 32}));
  a.Seed(12345);
  b.Seed(12345);
  EXPECT_EQ(a.Next64(), b.Next64());
  b.Randomise();
  EXPECT_NE(a.Next64(), b.Next64());
}

TEST(Rand, RangesIncludeTheirEndsAndNothingElse) {
  Zun::Rand r(7);
  std::set<int> inclusive, exclusive;
  // Enough draws for each value to turn up: about 78 for each of the 255 values in the wider
  // range. The fixed seed makes every run the same.
  for (int i = 0; i < 20000; ++i) {
    const int v = r.NextInt(0, 35);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 35);
    inclusive.insert(v);
    const int w = r.NextInt(255);
    ASSERT_GE(w, 0);
    ASSERT_LT(w, 255);
    exclusive.insert(w);
  }
  EXPECT_EQ(inclusive.size(), 36u);
  EXPECT_EQ(exclusive.size(), 255u);
  // Ranges with nothing to choose from return a set value: 0 for a bound of 0 or less, and the
  // first argument when the ends are reversed.
  EXPECT_EQ(r.NextInt(0), 0);
  EXPECT_EQ(r.NextInt(-3), 0);
  EXPECT_EQ(r.NextInt(5, 5), 5);
  EXPECT_EQ(r.NextInt(9, 2), 9);
  // This range has 2^32 values, one more than a uint32_t can hold, so a width kept in 32 bits
  // would wrap to 0.
  const int wide = r.NextInt(INT32_MIN, INT32_MAX);
  (void)wide;
}

TEST(Time, AFakeClockStandsInForTheRealOne) {
  const uint32_t before = Zun::Time::Ms();
  {
    ZunTest::ScopedFakeClock clock(5000);
    EXPECT_EQ(Zun::Time::Ms(), 5000u);
    EXPECT_DOUBLE_EQ(Zun::Time::GetSeconds(), 5.0);
    Zun::Time::Delay(20);  // advances instead of sleeping
    Zun::Time::Delay(0);
    EXPECT_EQ(Zun::Time::Ms(), 5020u);
    clock.Advance(15000);
    EXPECT_EQ(Zun::Time::Ms(), 20020u);
    // Zero delays are recorded as well, while Advance moves the time without adding an entry.
    EXPECT_EQ(clock.Delays(), (std::vector<uint32_t>{20, 0}));
  }
  const uint32_t after = Zun::Time::Ms();
  EXPECT_GE(after - before, 0u);
  EXPECT_LT(after - before, 5000u);  // the real clock is back
  Zun::Time::Delay(2);
  EXPECT_GE(Zun::Time::Ms() - after, 2u);
}

}  // namespace
