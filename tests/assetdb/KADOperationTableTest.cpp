/*
 * Checks that the numbers and names in the operation table are unique, that a lookup by number
 * gives its row or null, and that chosen rows hold the expected exchange, access and scope.
 */
#include "assetdb/KADOperationTable.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace {

TEST(KADOperationTableTest, EachOperationHasOneNumberAndOneName) {
  std::set<uint32_t> numbers;
  std::set<std::string> names;
  for (const KADOperation& row : kKADOperations) {
    EXPECT_TRUE(numbers.insert(row.number).second) << row.number;
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Compares addresses, so a copy of the row would fail.
    EXPECT_EQ(KADFindOperation(row.number), &row) << row.name;
  }
  EXPECT_EQ(numbers.size(), std::size(kKADOperations));
}

TEST(KADOperationTableTest, ANumberWithoutARowFindsNone) {
  for (const uint32_t number : {1u, 5u, 7u, 271u, 8999u, 9003u, 0xFFFFFFFFu}) EXPECT_EQ(KADFindOperation(number), nullptr) << number;
  // These lookups run at compile time, so KADFindOperation must stay constexpr.
  static_assert(KADFindOperation(kKADOpGenerateKUID)->exchange == kKADAnswered);
  static_assert(KADFindOperation(kKADOpSetAssetKeywords)->exchange == kKADPosted);
  static_assert(KADFindOperation(kKADOpSearchAssets)->access == kKADReadOnly);
  static_assert(KADFindOperation(kKADOpTestFault)->scope == kKADTest);
}

}  // namespace
