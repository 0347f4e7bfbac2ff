/*
 * Checks a map from 3D float positions to int values: Insert adds a pair, and Find returns the
 * values stored at an equal position. New points first wait as pending, and Rebuild or the insert
 * policy moves them into the built part, so the tests switch policy and suspension and read
 * BuiltCount to see when that happens. Clear empties the map but keeps the blocks of its chain for
 * the next fill. A std::map or a formula for the coordinates supplies the expected answers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "mesh/KXMapKDTree.h"

using namespace Zun;

namespace {

// Inserted points with deliberate repeats (and -0 beside +0, which are the
// same position): every Find gives exactly the values inserted at equal
// positions, whatever the rebuild policy and however finds interleave.
TEST(KDTree, WeldsEqualPositionsUnderEveryPolicy) {
  for (int policy : {KXVertexMap::kNever, KXVertexMap::kAlways, KXVertexMap::kDefault, 5}) {
    for (bool suspended : {true, false}) {
      std::mt19937 random(1234u + static_cast<unsigned>(policy));
      std::uniform_int_distribution<int> grid(-6, 6);
      KXVertexMap tree;
      tree.SetInsertPolicy(policy);
      tree.SetSuspended(suspended);
      std::map<std::tuple<float, float, float>, std::vector<int>> expected;
      for (int value = 0; value < 3000; ++value) {
        float p[3] = {grid(random) * 0.5f, grid(random) * 0.5f, grid(random) * 0.5f};
        // Odd values turn a zero x into -0, so one position collects values inserted under both
        // signs.
        if (p[0] == 0.0f && (value & 1)) p[0] = -0.0f;
        tree.Insert(p, value);
        // Adding +0 turns -0 into +0, so the final loop asks with +0 also for points that went in
        // as -0.
        expected[{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f}].push_back(value);
        // Values 0, 97, 194 and so on trigger a Find in the middle of the filling, when inserts
        // may still be pending.
        if (value % 97 == 0) {
          float q[3] = {grid(random) * 0.5f, grid(random) * 0.5f, grid(random) * 0.5f};
          std::vector<int> got = tree.Find(q);
          // The order of Find's result is not part of the check; the expected lists are already
          // sorted because values are inserted in rising order.
          std::sort(got.begin(), got.end());
          auto it = expected.find({q[0] + 0.0f, q[1] + 0.0f, q[2] + 0.0f});
          EXPECT_EQ(got, it == expected.end() ? std::vector<int>{} : it->second) << "policy " << policy;
        }
      }
      for (const auto& [key, values] : expected) {
        const float q[3] = {std::get<0>(key), std::get<1>(key), std::get<2>(key)};
        std::vector<int> got = tree.Find(q);
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, values) << "policy " << policy;
      }
      // 0.25 lies between the grid steps 0 and 0.5, so no point can be there.
      const float absent[3] = {0.25f, 0.0f, 0.0f};
      EXPECT_TRUE(tree.Find(absent).empty());
    }
  }
}

// The default insert policy with immediate checks: p > 1000, or p > 10 and
// 8p above the built count.
TEST(KDTree, DefaultPolicyRebuildsOnTheEleventhPendingInsert) {
  // With 11 pending, 8 x 11 = 88: that is above 87 but not above 88, so the edge lies between
  // those two rows.
  struct Case {
    size_t built;
    bool rebuilds;
  } cases[] = {{0, true}, {87, true}, {88, false}, {200, false}};
  for (const Case& c : cases) {
    KXVertexMap tree;
    // No rebuild may happen during the fill, so that the single Rebuild below fixes the built
    // count.
    tree.SetInsertPolicy(KXVertexMap::kNever);
    tree.SetSuspended(false);
    for (size_t i = 0; i < c.built; ++i) {
      const float p[3] = {float(i), 0, 0};
      tree.Insert(p, int(i));
    }
    tree.Rebuild();
    tree.SetInsertPolicy(KXVertexMap::kDefault);
    for (int i = 0; i < 10; ++i) {
      const float p[3] = {0, float(i), 1};
      tree.Insert(p, i);
    }
    EXPECT_EQ(tree.BuiltCount(), c.built);
    const float p[3] = {0, 0, 2};
    tree.Insert(p, 99);
    // A rebuild takes in the pending points as well: 87 becomes 98.
    EXPECT_EQ(tree.BuiltCount(), c.rebuilds ? c.built + 11 : c.built) << "built " << c.built;
  }
}

// The second fill uses other positions under the same values, so the last Find can only be
// answered from the new points.
TEST(KDTree, ClearedTreeReusesItsChainBlocks) {
  KXVertexMap tree;
  for (int i = 0; i < 9000; ++i) {
    const float p[3] = {float(i), 1, 2};
    tree.Insert(p, i);
  }
  const size_t blocks = tree.Chain().BlocksAllocated();
  EXPECT_EQ(blocks, 3u);
  tree.Clear();
  for (int i = 0; i < 9000; ++i) {
    const float p[3] = {2, float(i), 1};
    tree.Insert(p, i);
  }
  EXPECT_EQ(tree.Chain().BlocksAllocated(), blocks);
  const float p[3] = {2, 4321, 1};
  EXPECT_EQ(tree.Find(p), std::vector<int>{4321});
}

// A corrupt coordinate must neither hang the rebuild nor hide the other points.
TEST(KDTree, NaNCoordinatesDoNotBreakTheRebuild) {
  KXVertexMap tree;
  tree.SetInsertPolicy(KXVertexMap::kAlways);
  for (int i = 0; i < 200; ++i) {
    // Each multiple of 3 gets a NaN x; the others have an x of their own and must be found alone.
    const float p[3] = {i % 3 ? float(i) : std::nanf(""), float(i % 7), 0};
    tree.Insert(p, i);
  }
  for (int i = 1; i < 200; ++i) {
    if (i % 3 == 0) continue;
    const float p[3] = {float(i), float(i % 7), 0};
    EXPECT_EQ(tree.Find(p), std::vector<int>{i});
  }
}

}  // namespace
